#pragma once

// The road of a keystroke and its echo through the program, timed at each
// stage, to find where an echo waits. Off unless VELMORA_KEY_TRACE names a
// file; then each page frame that carries the first output after a key
// appends one line to it: the input's way ("direct" or "queued") and the
// steady-clock time of each stage in nanoseconds, 0 for a stage not passed.
// One key is followed at a time: a key typed before the last one's echo
// left starts the line anew. Off, each call costs one test of a flag.

#include <cstdint>

namespace velmora::core::key_trace {

enum class Stage : unsigned {
  frame_read,        // the page frame that carried the key was read
  input_written,     // the SSH library took the key
  output_read,       // the SSH library handed over the echo
  output_published,  // the echo went to the session's receivers
  event_emitted,     // the output event left the forwarder
  frame_queued,      // the event's frame was queued on the page socket
  frame_written,     // the socket took the frame
};
inline constexpr unsigned k_stages = 7;

bool enabled();
// A page frame was read; the key's, when input follows.
void frame_read();
// The key was taken for sending: a new line begins, at the last frame read.
void input_written(bool direct);
// A later stage; only its first pass after the key counts.
void passed(Stage stage);
// A page frame carrying output was written: after an echo, the line ends.
void output_frame_written();

}  // namespace velmora::core::key_trace
