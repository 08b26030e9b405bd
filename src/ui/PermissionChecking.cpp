#include "ui/PermissionChecking.h"
