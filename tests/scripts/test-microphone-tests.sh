#!/usr/bin/env bash
# scripts/lib/with-test-services: the test desktop's virtual microphone hears
# what is played into it at once, as a microphone does. A click played into
# mic_sink right after a record stream opens on the default source reaches
# that stream within a quarter of a second of being played, the first of a
# session that has just started as well as those after it. (A null sink left
# to render two seconds ahead gave such clicks seconds late or never, and a
# dictation key let go as the speech ended lost the last word.) The sink
# renders at most 50 ms ahead, and a click comes within that on an idle
# machine; the rest of the bound is for a busy one, where the server and this
# test wait their turn (a click came 139 ms late beside sixteen busy loops).
# When a click is played is the moment this test hands it to the server, the
# click at the start of what it hands over; when it reaches the recording, the
# moment the stream gives this test the samples that hold it.
#
#   test-microphone-tests.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The session runs inside the suite's own test session: what it starts with
# the environment it inherits must not reach that session's runtime folder.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

cat >"$work/clicks.py" <<'CLICKS'
import array, ctypes, sys, threading, time

simple = ctypes.CDLL("libpulse-simple.so.0")
pulse = ctypes.CDLL("libpulse.so.0")

class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

class BufferAttributes(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]

simple.pa_simple_new.restype = ctypes.c_void_p
simple.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                 ctypes.POINTER(SampleSpec), ctypes.c_void_p, ctypes.POINTER(BufferAttributes),
                                 ctypes.POINTER(ctypes.c_int)]
for function in (simple.pa_simple_read, simple.pa_simple_write):
    function.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
simple.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
simple.pa_simple_free.argtypes = [ctypes.c_void_p]
pulse.pa_strerror.restype = ctypes.c_char_p

PLAYBACK, RECORD, S16LE, DEFAULT = 1, 2, 3, 0xFFFFFFFF
RATE = 44100
SPEC = SampleSpec(S16LE, RATE, 1)
FRAGMENT = RATE // 200 * 2  # 5 ms, the granularity of the arrival times
CLICK = array.array("h", [20000] * 44 + [0] * (RATE // 50 - 44)).tobytes()  # 1 ms click, then silence to 20 ms
BOUND, GIVEN_UP = 0.25, 3.0  # past the two seconds a null sink renders ahead

def opened(direction, device, attributes):
    error = ctypes.c_int()
    stream = simple.pa_simple_new(None, b"microphone test", direction, device, b"click", SPEC, None,
                                  attributes, error)
    if not stream:
        sys.exit("no stream could be opened: " + pulse.pa_strerror(error.value).decode())
    return stream

failures = 0
for trial in range(1, 9):
    # The default source, as an application finds the microphone.
    recording = opened(RECORD, None, BufferAttributes(DEFAULT, DEFAULT, DEFAULT, DEFAULT, FRAGMENT))
    fragments = []  # (when it came, samples)
    stop = threading.Event()
    def read():
        error = ctypes.c_int()
        while not stop.is_set():
            data = ctypes.create_string_buffer(FRAGMENT)
            if simple.pa_simple_read(recording, data, FRAGMENT, error) < 0:
                break
            fragments.append((time.monotonic(), array.array("h", data.raw)))
    reader = threading.Thread(target=read)
    reader.start()
    # Played at once: the buffer holds no more than the click and its silence.
    player = opened(PLAYBACK, b"mic_sink", BufferAttributes(DEFAULT, len(CLICK), len(CLICK), DEFAULT, DEFAULT))
    played = time.monotonic()
    error = ctypes.c_int()
    simple.pa_simple_write(player, CLICK, len(CLICK), error)
    simple.pa_simple_drain(player, error)
    came = None
    while came is None and time.monotonic() < played + GIVEN_UP:
        time.sleep(0.01)
        came = next((when for when, samples in list(fragments) if max(samples) > 10000), None)
    stop.set()
    reader.join()
    simple.pa_simple_free(recording)
    simple.pa_simple_free(player)
    if came is None:
        print(f"click {trial}: not in the recording {GIVEN_UP:.0f} s after it was played")
        failures += 1
    elif came - played > BOUND:
        print(f"click {trial}: reached the recording {(came - played) * 1000:.0f} ms after it was played")
        failures += 1
sys.exit(1 if failures else 0)
CLICKS

output=$(dbus-run-session -- "$source_dir/scripts/lib/with-test-services" /usr/bin/python3 "$work/clicks.py" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAILED: clicks played into the test desktop's microphone (status $status):" >&2
  grep -v "Failed to set fd limit" <<<"$output" >&2
  exit 1
fi
echo "every click reached the recording within 250 ms"
