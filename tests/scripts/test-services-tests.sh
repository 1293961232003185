#!/usr/bin/env bash
# scripts/lib/with-test-services, three sessions started at once and a fourth
# on its own: each session gets an X server of its own; once a session has
# ended, no process that ran in it is left, the calendar service's (registry,
# factories, password prompter) among them; and a process that the bus names
# for one of the service's names but that runs outside the session (as one of
# another namespace, or one that took a reused id, would) is not signalled,
# nor is a shell of the session that runs the script and goes on, nor any
# other process of the caller's; the script refuses a bus it did not own; a
# session whose Xvfb is a wrapper that keeps the server as its child, or one
# that runs it with a clean environment, runs on that server's display and
# leaves nothing running either; one whose server cannot start says why, runs
# nothing and leaves the caller's PulseAudio running; a session started inside another leaves the outer one's
# accessibility bus; a session takes no display number that another server
# holds, by lock file, socket file or abstract socket, and leaves their files
# alone; and a session whose process group is killed leaves no process behind.
#
#   test-services-tests.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
decoy=
cleanup() {
  [ -n "$decoy" ] && kill "$decoy" 2>/dev/null
  PULSE_RUNTIME_PATH="$work/caller-pulse" pactl exit >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
# The sessions started here run inside the suite's own test session. What
# they start with the environment they inherit must not reach that
# session's runtime folder, where its accessibility bus has its socket.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The start time of process $1 (field 22 of its stat) in `start`, empty when
# it is gone or has ended. Builtins only: a process that is ending is still
# seen, as no helper is waited for.
started() {
  local stat fields
  start=
  read -r stat 2>/dev/null <"/proc/$1/stat" || return
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[0]}" != Z ] && start=${fields[19]}
}

# Inside a session (probe RECORD [decoy]): RECORD gets "display own" when the
# X server that answers at DISPLAY, at the number's abstract socket (which
# clients try first), runs in this session and it made no socket file (in a
# folder other networks' desktops may share, whose servers may answer there),
# then
# a line "pid start program"
# for each process of the session other than this probe and the test
# desktop's script; or, given "decoy", "decoy pid start" for a process outside
# the session that holds the registry's name.
{
  echo '#!/usr/bin/env bash'
  declare -f started
  cat <<'PROBE'
set -uo pipefail
record=$1
runs_here() {
  local variables variable
  mapfile -t -d '' variables 2>/dev/null <"/proc/$1/environ" || return 1
  for variable in "${variables[@]}"; do [ "$variable" = "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" ] && return 0; done
  return 1
}
servers=$(/usr/bin/python3 - "${DISPLAY#:}" <<'PEER'
import socket, struct, sys
for name in ("\0/tmp/.X11-unix/X" + sys.argv[1], "/tmp/.X11-unix/X" + sys.argv[1]):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
        try:
            server.connect(name)
            print(struct.unpack("3i", server.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0], end=" ")
        except OSError:
            print("none", end=" ")
PEER
)
read -r abstract file <<<"$servers"
if runs_here "$abstract" && ! runs_here "$file"; then
  echo "display own" >"$record"
else
  echo "display $DISPLAY of ${abstract:-none} (abstract socket) and ${file:-none} (socket file)" >"$record"
fi
if [ "${2:-}" = decoy ]; then
  # Holds the registry's name under its program's name, from outside the session.
  env -u DBUS_SESSION_BUS_ADDRESS -u WRENLY_TEST_SESSION DECOY_BUS="$DBUS_SESSION_BUS_ADDRESS" \
    bash -c 'exec -a /usr/libexec/evolution-source-registry /usr/bin/python3 -c "$1"' decoy '
import os, signal
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(os.environ["DECOY_BUS"],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
answer = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
    GLib.Variant("(su)", ("org.gnome.evolution.dataserver.Sources5", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
print("named" if answer.unpack() == (1,) else "refused", flush=True)
signal.pause()' >"$record.decoy" 2>&1 &
  # It answers once the bus has, however busy the machine; the bound is for a
  # decoy that hangs.
  for _ in $(seq 1 1200); do
    grep -q 'named\|refused' "$record.decoy" || ! kill -0 $! 2>/dev/null && break
    sleep 0.1
  done
  started $!
  echo "decoy $! $start" >>"$record"
  exit
fi
# Each of the calendar service's programs as soon as the bus has started it
# (a factory without clients stops by itself after a while).
for name in Sources5 Calendar8 AddressBook10 UserPrompter0; do
  # The bus gives a service 120 s to start (gdbus would give up after 25 s).
  answer=$(gdbus call --session --timeout 120 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.StartServiceByName "org.gnome.evolution.dataserver.$name" 0 >/dev/null &&
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "org.gnome.evolution.dataserver.$name")
  pid=$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$answer")
  mapfile -t -d '' arguments 2>/dev/null <"/proc/${pid:-0}/cmdline"
  started "${pid:-0}"
  [ -n "$start" ] && echo "$pid $start ${arguments[0]:-}" >>"$record" ||
    echo "$name could not be started" >>"$record"
done
# And every other process of the session.
for entry in /proc/[0-9]*; do
  pid=${entry#/proc/}
  if [ "$pid" != $$ ] && [ "$pid" != "$PPID" ] && runs_here "$pid"; then
    mapfile -t -d '' arguments 2>/dev/null <"$entry/cmdline"
    started "$pid"
    [ -n "$start" ] && echo "$pid $start ${arguments[0]:-}"
  fi
done >>"$record"
PROBE
} >"$work/probe"
chmod +x "$work/probe"

session() { dbus-run-session -- "$source_dir/scripts/lib/with-test-services" "$@"; }

# The probe in a session of its own (probed NAME [VARIABLE=VALUE...]): its
# record is $work/NAME; the moment the session has ended, NAME.left gets the
# processes of the record that still run, before their ids may be reused.
probed() {
  local record=$work/$1
  shift
  env "$@" dbus-run-session -- "$source_dir/scripts/lib/with-test-services" "$work/probe" "$record" \
    >"$record.output" 2>&1
  [ -f "$record" ] || return
  while read -r pid recorded program; do
    started "$pid"
    [ "$start" = "$recorded" ] && echo "$program (process $pid)"
  done <"$record" >"$record.left"
}
# What a probed session got (checked NAME SAYING).
checked() {
  local record=$work/$1 line
  [ -s "$record" ] || { fail "$2 recorded nothing: $(cat "$record.output")"; return; }
  [ "$(head -1 "$record")" = "display own" ] || fail "$2: $(head -1 "$record")"
  while read -r line; do fail "$2: $line"; done < <(grep "could not be started" "$record")
  [ -s "$record.left" ] && fail "$2 has ended, and these still run: $(sort -u "$record.left" | paste -sd, -)"
}

# Three sessions that start together.
for n in 1 2 3; do probed "session$n" & done
wait
for n in 1 2 3; do checked "session$n" "session $n"; done

# A process outside the session that holds the registry's name.
session "$work/probe" "$work/decoy" decoy >"$work/output" 2>&1
read -r _ decoy recorded < <(grep '^decoy ' "$work/decoy")
started "${decoy:-0}"
if [ -z "${decoy:-}" ] || ! grep -q named "$work/decoy.decoy"; then
  fail "no process took the registry's name: $(cat "$work/decoy.decoy" "$work/output")"
elif [ "$start" != "$recorded" ]; then
  decoy=
  fail "the process outside the session that the bus named for the registry was stopped"
fi
grep -q "is not this session's evolution-source-registry; it was not stopped" "$work/output" ||
  fail "the session did not say that it left the process it could not trust: $(cat "$work/output")"

# A shell of the session that runs the test desktop and then goes on is no
# process the session started, and is left running.
outer=$(dbus-run-session -- bash -c '"$1" true; echo "went on"' outer "$source_dir/scripts/lib/with-test-services" 2>&1)
grep -qx "went on" <<<"$outer" || fail "a shell that ran the test desktop in its session was stopped with it: $outer"

# The caller's other processes share the session's bus but are none of its
# own: a job it left in the background and the far end of a pipe from the
# test desktop keep running, and the pipe's status stays the command's.
caller=$(dbus-run-session -- bash -c 'sleep 300 & job=$!
  set -o pipefail
  "$1" true | cat; status=$?
  kill -0 "$job" 2>/dev/null && echo "job kept"; kill "$job" 2>/dev/null
  echo "status $status"' caller "$source_dir/scripts/lib/with-test-services" 2>&1)
grep -qx "job kept" <<<"$caller" || fail "a background job of the test desktop's caller was stopped with the session: $caller"
grep -qx "status 0" <<<"$caller" || fail "the far end of a pipe from the test desktop was stopped with the session: $caller"

# A bus that no caller of the script started (a desktop's own) is refused
# before anything starts: the cleanup would reach the desktop's programs.
# Its daemon is the child of a process beside the script, not above it.
(dbus-daemon --session --nofork --print-address=1 --print-pid=1 >"$work/foreign" & wait) &
beside=$!
# The daemon prints its address, then its id, once it listens; it is waited
# for as long as it lives, however busy the machine.
foreign_address= foreign_pid=
while kill -0 "$beside" 2>/dev/null && [ -z "$foreign_pid" ]; do
  { read -r foreign_address && read -r foreign_pid; } 2>/dev/null <"$work/foreign" || foreign_pid=
  [ -n "$foreign_pid" ] || sleep 0.05
done
if [[ $foreign_pid =~ ^[0-9]+$ ]]; then
  refused=$(DBUS_SESSION_BUS_ADDRESS=$foreign_address "$source_dir/scripts/lib/with-test-services" \
    bash -c 'echo "it ran"' 2>&1)
  status=$?
  kill "$foreign_pid" 2>/dev/null
  [ "$status" -eq 2 ] && grep -q "the session's bus was not started for this script" <<<"$refused" &&
    ! grep -q "it ran" <<<"$refused" || fail "the test desktop ran on a bus it did not own (status $status): $refused"
else
  fail "no bus could be started beside the script: $(cat "$work/foreign" 2>/dev/null)"
fi
wait "$beside" 2>/dev/null

# An Xvfb that runs the server as its child rather than in its place, as a
# developer's wrapper may: the session runs on that server's display.
mkdir "$work/wrapper"
printf '#!/bin/sh\n"%s" "$@"\n' "$(command -v Xvfb)" >"$work/wrapper/Xvfb"
chmod +x "$work/wrapper/Xvfb"
probed wrapped PATH="$work/wrapper:$PATH"
checked wrapped "the session whose Xvfb is a wrapper"
# One that runs it with a clean environment, without the session's mark, in
# its place or as its child: the session runs on its display, and ends it.
for way in "exec env -i" "env -i"; do
  rm -rf "$work/clean-wrapper" && mkdir "$work/clean-wrapper"
  printf '#!/bin/sh\n%s "%s" "$@"\n' "$way" "$(command -v Xvfb)" >"$work/clean-wrapper/Xvfb"
  chmod +x "$work/clean-wrapper/Xvfb"
  clean=$(PATH="$work/clean-wrapper:$PATH" session bash -c "$(declare -f started)"'
    read -r server <"/tmp/.X${DISPLAY#:}-lock"; started "$server"
    echo "server $server $start"; xdotool getdisplaygeometry' 2>&1)
  if read -r _ server recorded < <(grep '^server ' <<<"$clean") && grep -qx "1280 800" <<<"$clean"; then
    started "$server"
    [ "$start" = "$recorded" ] && fail "the server that '$way' ran still runs after its session (process $server)"
  else
    fail "the session whose Xvfb runs the server with '$way' did not run: $clean"
  fi
done

# An X server that cannot start: the session gives up with the server's own
# words, the command does not run, and the caller's PulseAudio (one of this
# test's own), which the session gave up before replacing, keeps running.
mkdir "$work/unstartable" "$work/caller-pulse"
printf '#!/bin/sh\nexec "%s" "$@" -no-such-option\n' "$(command -v Xvfb)" >"$work/unstartable/Xvfb"
chmod +x "$work/unstartable/Xvfb"
caller_pulse() { PULSE_RUNTIME_PATH="$work/caller-pulse" "$@"; }
# Off this session's bus, where the suite's own PulseAudio holds its name.
caller_pulse env DBUS_SESSION_BUS_ADDRESS="unix:path=$work/caller-pulse/no-bus" pulseaudio --daemonize=yes \
  --exit-idle-time=-1 -n --load="module-native-protocol-unix auth-anonymous=1" --load=module-null-sink \
  >"$work/caller-pulse.log" 2>&1
if ! caller_pulse pactl info >/dev/null 2>&1; then
  fail "no PulseAudio could be started for the caller: $(cat "$work/caller-pulse.log")"
else
  unstartable=$(PATH="$work/unstartable:$PATH" caller_pulse session bash -c 'echo "it ran"' 2>&1)
  status=$?
  [ "$status" -eq 1 ] && grep -q "no X display could be started.*Unrecognized option: -no-such-option" <<<"$unstartable" &&
    ! grep -q "it ran" <<<"$unstartable" ||
    fail "a session whose X server could not start (status $status): $unstartable"
  caller_pulse pactl info >/dev/null 2>&1 || fail "a session that gave up stopped its caller's PulseAudio"
fi
caller_pulse pactl exit >/dev/null 2>&1

# A test desktop started inside another, with its environment (as the tests
# here run inside the suite's own), leaves the outer one's accessibility bus
# where it was and answering. A copy of the script forces the order in which
# that went wrong: a program of the session asks for accessibility before the
# script's launcher starts, a second late, so that the bus starts a launcher
# of its own.
ask='timeout 10 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress'
launcher='/usr/libexec/at-spi-bus-launcher --launch-immediately >'
asked="$ask >/dev/null 2>&1; (sleep 1; exec /usr/libexec/at-spi-bus-launcher --launch-immediately) >"
script=$(<"$source_dir/scripts/lib/with-test-services")
if [[ $script == *"$launcher"* ]]; then
  printf '%s\n' "${script/"$launcher"/"$asked"}" >"$work/asked"
  chmod +x "$work/asked"
  # In a test desktop: BEFORE gets the path and inode of its accessibility
  # bus's socket, or "none" when the bus does not answer; NESTED what a test
  # desktop of the copy said as it ran inside this one, and its status; AFTER
  # the socket once that has ended. Files, as this desktop's own messages
  # share its output.
  cat >"$work/nesting" <<NESTING
#!/usr/bin/env bash
accessibility() {
  local answer address
  answer=\$($ask 2>&1)
  address=\${answer#*\\'}
  address=\${address%%,*}
  if [[ \$address == unix:path=* ]] && timeout 10 gdbus call --address "\$address" --dest org.freedesktop.DBus \\
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    echo "\${address#unix:path=} \$(stat -c %i "\${address#unix:path=}" 2>&1)"
  else
    echo "none (\$answer)"
  fi
}
accessibility >"$work/before"
dbus-run-session -- "$work/asked" true >"$work/nested" 2>&1
# On a line of its own: a program ended with the session may have left its
# last message without one.
printf '\nstatus %s\n' "\$?" >>"$work/nested"
accessibility >"$work/after"
NESTING
  chmod +x "$work/nesting"
  session "$work/nesting" >"$work/nesting.out" 2>&1
  before=$(cat "$work/before" 2>/dev/null) after=$(cat "$work/after" 2>/dev/null)
  if ! grep -qx "status 0" "$work/nested" 2>/dev/null; then
    fail "a test desktop inside another did not run: $(cat "$work/nested" "$work/nesting.out" 2>/dev/null)"
  elif [[ -z $before || $before == none* || $before != "$after" ]]; then
    fail "a test desktop started inside another took the outer one's accessibility bus: before" \
      "${before:-nothing}, after ${after:-nothing}; $(cat "$work/nesting.out")"
  fi
else
  fail "the test desktop no longer starts its accessibility launcher as this test expects: $launcher"
fi

# Servers that hold display numbers each in one way, in a network and a /tmp
# of their own so that no desktop of this machine meets them: a desktop on :0
# that listens on its socket file alone (lock file and socket file), one on :1
# whose lock file is in a /tmp of its own (socket file alone), a lock file
# alone on :2 whose process runs, and a server on :3 that listens on its
# abstract socket alone, its lock file again elsewhere. A session started
# beside them takes none of their numbers, leaves their files as they were,
# and while it runs, their clients still reach them (their screens are
# 1024x768, the session's 1280x800). Lines "held: ..." say what went wrong.
holders=$(
  cat <<'HOLDERS'
set -uo pipefail
source_dir=$1
# The /tmp of its own covers the machine's, where the checkout may lie (a
# clone tried out, or a CI system's): the folder of the machine's /tmp that
# holds it is mounted again at its place, reached through a handle on the
# machine's /tmp taken before it is covered.
exec {machine_tmp}</tmp
mount -t tmpfs wrenly-holders /tmp || { echo "held: no /tmp of its own could be mounted"; exit; }
if [[ $source_dir == /tmp/* ]]; then
  kept=${source_dir#/tmp/}
  kept=${kept%%/*}
  mkdir "/tmp/$kept" && mount --no-canonicalize --rbind "/proc/self/fd/$machine_tmp/$kept" "/tmp/$kept" ||
    { echo "held: the checkout's folder /tmp/$kept could not be kept in the /tmp of its own"; exit; }
fi
exec {machine_tmp}<&-
export XDG_RUNTIME_DIR=/tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
running=()
trap 'kill "${running[@]}" 2>/dev/null; wait' EXIT
# The screen a client of display $1 reaches, "none" when it reaches none.
screen() { DISPLAY=":$1" xdotool getdisplaygeometry 2>/dev/null || echo none; }
# A desktop on display $1 that listens as the options given say (holder NUMBER OPTION...).
holder() {
  Xvfb ":$1" -screen 0 1024x768x24 -nolisten tcp "${@:2}" >"/tmp/holder$1.log" 2>&1 &
  running+=($!)
  for _ in $(seq 1 1200); do
    [ "$(screen "$1")" = "1024 768" ] && return
    kill -0 "${running[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "held: the desktop on :$1 did not start: $(tr '\n' ' ' <"/tmp/holder$1.log")"
  exit
}
holder 0 -nolisten local
holder 1 -nolisten local
rm /tmp/.X1-lock
sleep 600 &
running+=($!)
printf '%10d\n' "$!" >/tmp/.X2-lock
holder 3 -nolisten unix
rm /tmp/.X3-lock
# What each holder's files are (name, inode and content), to be the same after.
files() { for file in /tmp/.X0-lock /tmp/.X2-lock /tmp/.X11-unix/X0 /tmp/.X11-unix/X1; do
  echo "$file $(stat -c %i "$file" 2>&1) $(cat "$file" 2>/dev/null)"
done; }
before=$(files)
dbus-run-session -- "$source_dir/scripts/lib/with-test-services" bash -c '
  echo "session $DISPLAY $(DISPLAY="$DISPLAY" xdotool getdisplaygeometry 2>&1)"
  for number in 0 1 3; do echo "client :$number $(DISPLAY=:$number xdotool getdisplaygeometry 2>&1)"; done' \
  >/tmp/session 2>&1
if ! session=$(grep "^session " /tmp/session); then
  echo "held: the session did not run: $(tr '\n' ' ' </tmp/session)"
  exit
fi
case $session in
  "session :"[0-3]" "*) echo "held: the session took a number another server holds: $session" ;;
  *" 1280 800") ;;
  *) echo "held: the session's own display did not answer: $session" ;;
esac
for number in 0 1 3; do
  grep -qx "client :$number 1024 768" /tmp/session ||
    echo "held: while the session ran, a client of :$number reached another screen: $(grep "^client :$number" /tmp/session)"
  [ "$(screen "$number")" = "1024 768" ] || echo "held: once the session ended, no client of :$number reached its desktop"
done
after=$(files)
[ "$before" = "$after" ] || echo "held: the session changed the desktops' files: before $before; after $after"
HOLDERS
)
if ! unshare --net --mount mount -t tmpfs wrenly-holders /tmp 2>/dev/null; then
  echo "SKIPPED: the desktops that hold display numbers need a network of their own, which cannot be made here" >&2
else
  unshare --net --mount bash -c "$holders" holders "$(realpath "$source_dir")" >"$work/holders" 2>&1
  while read -r line; do fail "beside desktops that hold display numbers, ${line#held: }"; done < <(grep "^held: " "$work/holders")
fi

# A session whose process group is killed (by a time limit, or the
# out-of-memory killer) runs no cleanup: none of its processes may outlive it.
# Its scratch folder and its X server's lock stay; this test removes both.
setsid dbus-run-session -- "$source_dir/scripts/lib/with-test-services" bash -c \
  '"$1" "$2" && echo "$WRENLY_TEST_SESSION ${DISPLAY#:}" >"$2.made" && exec sleep 600' \
  killed "$work/probe" "$work/killed" >"$work/killed.output" 2>&1 &
# Not a process group's leader itself, this shell's job is one once it runs setsid.
leader=$!
while kill -0 "$leader" 2>/dev/null && ! [ -s "$work/killed.made" ]; do sleep 0.1; done
# Together, so that the shell's word of the job's end goes where their errors go.
{
  kill -KILL -- "-$leader"
  wait "$leader"
} 2>/dev/null
if ! read -r scratch number <"$work/killed.made" 2>/dev/null; then
  fail "the session to be killed did not run: $(cat "$work/killed.output")"
else
  # Processes killed with their group are gone at once, and those the bus
  # started end once it has gone, however busy the machine; one still there
  # after two minutes (one the session started, itself or through the bus,
  # has the session's mark in its environment) outlived it, and is named and
  # killed here.
  for ((gives_up = SECONDS + 120; SECONDS < gives_up; )); do
    left=()
    for entry in /proc/[0-9]*; do
      mapfile -t -d '' variables 2>/dev/null <"$entry/environ" || continue
      for variable in "${variables[@]}"; do
        [ "$variable" = "WRENLY_TEST_SESSION=$scratch" ] || continue
        started "${entry#/proc/}"
        mapfile -t -d '' arguments 2>/dev/null <"$entry/cmdline"
        [ -n "$start" ] && left+=("${entry#/proc/}:${arguments[0]:-}")
      done
    done
    ((${#left[@]} == 0)) && break
    sleep 0.1
  done
  if ((${#left[@]} > 0)); then
    fail "a session killed with its process group left these running: ${left[*]}"
    kill -KILL "${left[@]%%:*}" 2>/dev/null
  fi
  [[ $scratch == /tmp/wrenly-services.* ]] && rm -rf "$scratch"
  read -r holder 2>/dev/null <"/tmp/.X$number-lock" && grep -q "^$holder " "$work/killed" && rm -f "/tmp/.X$number-lock"
fi
[ "$failures" -eq 0 ] && echo "all with-test-services checks passed"
exit "$failures"
