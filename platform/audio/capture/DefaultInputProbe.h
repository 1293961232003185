// Whether the default input is running somewhere: the PulseAudio default
// source is in the running state because some client records it (this
// process included). Meeting detection reads it as "the microphone is in
// use by a call". It asks the audio server afresh on every call, over one
// connection kept open from call to call.
#pragma once

namespace platform {

// False when the server cannot be reached, goes away during the query, has no
// default source, or does not answer within a short limit.
[[nodiscard]] bool defaultInputRunningSomewhere() noexcept;

}  // namespace platform
