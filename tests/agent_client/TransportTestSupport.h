#pragma once
// The transport tests run their tasks through the task outcome every test folder shares.

#include "support/TaskOutcome.h"
