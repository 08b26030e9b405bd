#include "platform/permissions/PermissionChecking.h"
