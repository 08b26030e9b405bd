#pragma once
// Where the companion's voice intake stands: idle, hearing a command hold, or working on what it
// heard (the recorder finishing the transcript, or the request it started).

namespace kestrin {

enum class CompanionVoiceState { idle, listening, processing };

}  // namespace kestrin
