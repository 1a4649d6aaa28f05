#!/bin/bash
# The Linux half of the real-JVM bridge (test support, never shipped). jvm.dll or java.exe
# of the bridge's Java home starts it under Wine with CreateProcessW; its arguments are the
# java command line (after the program name). Wine hands a Linux child no Windows handles,
# so it connects back to the loopback port that the Windows side listens on, once per
# stream, each connection beginning with the line "<token> <role>":
#
#   status  this script's reports: "pid <java's pid>", then "exit <java's exit code>";
#           the Windows side never writes on it, so its end (the Windows process ended)
#           makes this script kill java
#   stdin   java's standard input      stdout  java's standard output
#   stderr  java's standard error
#
# Environment: REALJVM_PORT and REALJVM_TOKEN name the listener; REALJVM_CWD is the
# Windows process's current directory as a Linux path; REALJVM_AGENT is 1 when java runs
# the agent for jvm.dll. Debian's java is found through
# JAVA_HOME (when $JAVA_HOME/bin/java runs) or PATH.

port=${REALJVM_PORT:?} token=${REALJVM_TOKEN:?}
# A write to a connection whose Windows end is gone must not end this script before java.
trap '' PIPE

# Wine leaves some of its own descriptors open in a Linux child (its standard error and
# pipes of its own): none of them may reach java, or they would stay open as long as it.
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  case $n in 255) ;; *) eval "exec $n>&-" 2>/dev/null ;; esac
done
exec 0</dev/null 1>/dev/null 2>/dev/null

connect() {  # connect FD ROLE
  eval "exec $1<>/dev/tcp/127.0.0.1/$port" || exit 111
  printf '%s %s\n' "$token" "$2" >&"$1"
}
connect 3 status
connect 0 stdin
connect 1 stdout
connect 2 stderr

[ -n "${REALJVM_CWD:-}" ] && { cd "$REALJVM_CWD" || echo "realjvm: cannot enter $REALJVM_CWD" >&2; }

java=java
if [ -n "${JAVA_HOME:-}" ] && [ -x "$JAVA_HOME/bin/java" ] && [ ! -d "$JAVA_HOME/bin/java" ]; then
  java=$JAVA_HOME/bin/java
fi
# For jvm.dll (REALJVM_AGENT=1) java plays a JVM in a process, which reads no CLASSPATH
# and no JDK_JAVA_OPTIONS: only the java launcher does.
[ "${REALJVM_AGENT:-}" = 1 ] && unset CLASSPATH JDK_JAVA_OPTIONS
# Option texts and strings cross as UTF-8.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *UTF-8* | *utf8* | *UTF8* | *utf-8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# A command started with & reads /dev/null unless its input is redirected explicitly.
exec 4<&0
"$java" "$@" <&4 3>&- 4<&- &
pid=$!
exec 4<&-
printf 'pid %d\n' "$pid" >&3

# The Windows side's end closes the status connection: java must not outlive it.
(
  exec 0<&3 1>/dev/null 2>/dev/null
  while read -r _; do :; done
  kill -KILL "$pid" 2>/dev/null
) &
watcher=$!

wait "$pid"
code=$?
# java's streams end with it; the exit code follows once they are closed here as well.
exec 0</dev/null 1>/dev/null 2>/dev/null
kill -KILL "$watcher"
wait "$watcher"
printf 'exit %d\n' "$code" >&3
exec 3>&-
