# Shared by the test environment scripts: stopping by PID and waiting with a deadline.
# Sourced, not run.

# env_up NAME ARGS... (in an up script): checks the one argument, stops a leftover of a
# crashed run in the same folder, checks the tools NAME needs (the rest of ARGS after --)
# and sets RUN (the absolute run folder) and ENV_FILE (<run-dir>.env).
env_up() {
    local name=$1
    shift
    [ $# -ge 1 ] && [ "${2:-}" = "--" ] || { echo "usage: $name-up.sh <run-dir>" >&2; exit 2; }
    mkdir -p "$1"
    RUN=$(cd "$1" && pwd)
    ENV_FILE=$RUN.env
    bash "$HERE/$name-down.sh" "$RUN" >/dev/null 2>&1 || true
    mkdir -p "$RUN"
    shift 2
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || env_fail "$tool is not installed (scripts/setup installs it)"
    done
}

# env_down ARGS... (in a down script): checks the argument, exits when there is no run
# folder, sets RUN and removes <run-dir>.env, so no test reads the addresses of a daemon
# that is going away.
env_down() {
    [ $# -eq 1 ] || { echo "usage: ${0##*/} <run-dir>" >&2; exit 2; }
    [ -d "$1" ] || exit 0
    RUN=$(cd "$1" && pwd)
    rm -f "$RUN.env"
}

# True while the process exists and is not a zombie.
env_alive() {
    local st
    st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $st != Z* ]]
}

# Stops the process whose PID is in the file (TERM, then KILL after about a second) and
# removes the file. Nothing happens when the file is missing or empty.
env_stop_pidfile() {
    local file=$1 pid
    [ -s "$file" ] || { rm -f "$file"; return 0; }
    pid=$(cat "$file")
    if [[ $pid =~ ^[0-9]+$ ]] && env_alive "$pid"; then
        kill -CONT "$pid" 2>/dev/null   # a test may have stopped it to wedge the bus
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 50); do env_alive "$pid" || break; sleep 0.02; done
        env_alive "$pid" && kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$file"
}

# env_fail MESSAGE [LOGFILE]: says why on stderr, with the daemon's log, and exits 1.
env_fail() {
    echo "test-env: $1" >&2
    if [ -n "${2:-}" ] && [ -s "$2" ]; then
        echo "--- $2" >&2
        cat "$2" >&2
    fi
    exit 1
}

# A unix socket path must fit in sun_path (108 bytes); long build folders get a short
# folder under the temporary directory instead, remembered in $run/sockdir.
env_socket_dir() {
    local run=$1 dir
    if [ ${#run} -le 80 ]; then
        echo "$run"
        return
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/zorbits-bus.XXXXXX")
    echo "$dir" > "$run/sockdir"
    echo "$dir"
}

env_remove_socket_dir() {
    local run=$1
    if [ -s "$run/sockdir" ]; then
        rm -rf "$(cat "$run/sockdir")"
        rm -f "$run/sockdir"
    fi
}

# Starts a private dbus-daemon with the given configuration listening on the socket;
# writes its PID to $run/$name.pid. Returns once the bus accepts connections.
env_start_bus() {
    local run=$1 name=$2 config=$3 socket=$4
    rm -f "$socket"
    dbus-daemon --config-file="$config" --address="unix:path=$socket" --fork --nopidfile \
        --print-pid=3 3> "$run/$name.pid" 2> "$run/$name.log" \
        || env_fail "dbus-daemon ($name) did not start" "$run/$name.log"
    [ -S "$socket" ] || env_fail "dbus-daemon ($name) has no socket at $socket" "$run/$name.log"
}
