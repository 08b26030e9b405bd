#pragma once
// The permission checks live with their Linux implementation now; this path stays only until
// the coordinator's own include names platform/permissions. Include that header instead.

#include "platform/permissions/PermissionChecking.h"
