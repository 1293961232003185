#!/usr/bin/env bash
# scripts/lib/with-test-services: the test desktop's virtual microphone hears
# what is played into it from the moment a recording starts, as a microphone
# does. Two clicks 200 ms apart, played into mic_sink right after a record
# stream opens on the default source, are both in the recording, in the first
# trial of a session that has just started as in those after it. (A null sink
# left to render two seconds ahead lost one of them in every trial, and a
# dictation key let go as the speech ended lost the last word.) Only whether
# they come is checked, waiting as long as a hang takes: how soon they come,
# or how far apart, is the machine's to decide, and a loaded server has
# moved the second click by 8 ms.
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
FRAGMENT = RATE // 200 * 2  # 5 ms
SPACING = RATE // 5  # 200 ms
ONE = [20000] * 44  # a 1 ms click
CLICKS = array.array("h", ONE + [0] * (SPACING - len(ONE)) + ONE + [0] * (RATE // 50)).tobytes()
GIVEN_UP = 10.0  # a bound for clicks that never come, far past a null sink's two seconds ahead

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
    fragments = []  # what the stream gave, in order
    stop = threading.Event()
    def read():
        error = ctypes.c_int()
        while not stop.is_set():
            data = ctypes.create_string_buffer(FRAGMENT)
            if simple.pa_simple_read(recording, data, FRAGMENT, error) < 0:
                break
            fragments.append(array.array("h", data.raw))
    reader = threading.Thread(target=read)
    reader.start()
    # Played at once: the buffer holds no more than the clicks and a little silence.
    player = opened(PLAYBACK, b"mic_sink", BufferAttributes(DEFAULT, len(CLICKS), len(CLICKS), DEFAULT, DEFAULT))
    played = time.monotonic()
    error = ctypes.c_int()
    simple.pa_simple_write(player, CLICKS, len(CLICKS), error)
    simple.pa_simple_drain(player, error)
    def onsets():
        heard = array.array("h")
        for samples in list(fragments):
            heard.extend(samples)
        return [at for at in range(len(heard)) if heard[at] > 10000 and (at == 0 or heard[at - 1] <= 10000)]
    while len(onsets()) < 2 and time.monotonic() < played + GIVEN_UP:
        time.sleep(0.05)
    stop.set()
    reader.join()
    simple.pa_simple_free(recording)
    simple.pa_simple_free(player)
    found = onsets()
    if len(found) < 2:
        print(f"trial {trial}: {len(found)} of the 2 clicks in the recording {GIVEN_UP:.0f} s after they were played")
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
echo "both clicks of every trial reached the recording"
