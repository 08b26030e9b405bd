#pragma once
// The user's answer to a pending approval: accept sends the request's accept reply, cancel its
// decline reply (never an affirmative one).

namespace kestrin {

enum class CodexAppServerApprovalDecision { accept, cancel };

}  // namespace kestrin
