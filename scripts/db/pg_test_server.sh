#!/bin/bash
# Starts and stops a throw-away PostgreSQL server for tests and benchmarks.
# It listens on 127.0.0.1 only, keeps its socket, data and log inside DIR, and
# is stopped with "stop DIR" (or by its guardian when the owner process dies).
#
#   pg_test_server.sh start DIR PORT [OWNER_PID]
#       initdb + start; logon "twrv" with a random password written to
#       DIR/password, database "alerts". Prints nothing on success; on failure
#       prints the server log's end and leaves no server running.
#   pg_test_server.sh stop DIR
#
# initdb refuses to run as root, so as root the server runs as the
# "postgres" account (runuser) in a folder it owns. PG_BIN overrides the
# folder of initdb/pg_ctl (default: the newest /usr/lib/postgresql/*/bin).
set -euo pipefail

pg_bin() {
    if [ -n "${PG_BIN:-}" ]; then echo "$PG_BIN"; return; fi
    ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1
}

as_owner() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop_server() {
    local dir=$1 bin
    bin=$(pg_bin)
    [ -d "$dir/data" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$bin/pg_ctl" stop -D "$dir/data" -m immediate -w -t 10 >/dev/null 2>&1 || true
    fi
    # pg_ctl failed or timed out: end the postmaster by its own pid file.
    if [ -f "$dir/data/postmaster.pid" ]; then
        local pid
        pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null || true)
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -f "$dir/data/postmaster.pid"
    fi
}

cmd=${1:-}
case "$cmd" in
    start)
        dir=${2:?usage: pg_test_server.sh start DIR PORT [OWNER_PID]}
        port=${3:?port missing}
        owner=${4:-}
        bin=$(pg_bin)
        [ -x "$bin/initdb" ] || { echo "pg_test_server: no initdb found (install postgresql)" >&2; exit 3; }
        mkdir -p "$dir/sock"
        head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$dir/password"
        if [ "$(id -u)" = 0 ]; then
            chown -R postgres: "$dir"
            # The account must be able to reach DIR through its parents.
            p=$(dirname "$dir")
            while [ "$p" != / ]; do chmod o+x "$p" 2>/dev/null || true; p=$(dirname "$p"); done
        fi
        trap 'stop_server "$dir"' ERR
        as_owner "$bin/initdb" -D "$dir/data" -U twrv --pwfile="$dir/password" \
            --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
            { cat "$dir/initdb.log" >&2; exit 1; }
        if ! as_owner "$bin/pg_ctl" start -D "$dir/data" -w -t 30 -l "$dir/server.log" \
            -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/sock -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
            >/dev/null 2>&1; then
            tail -n 20 "$dir/server.log" >&2 || true
            stop_server "$dir"
            exit 1
        fi
        as_owner "$bin/psql" -q -h "$dir/sock" -p "$port" -U twrv -d postgres \
            -c "CREATE DATABASE alerts" >/dev/null
        trap - ERR
        if [ -n "$owner" ]; then
            # The guardian: stops the server when the owner dies without
            # stopping it, and ends by itself once the server is gone.
            setsid bash -c '
                while kill -0 "$1" 2>/dev/null && [ -f "$2/data/postmaster.pid" ]; do sleep 1; done
                [ -f "$2/data/postmaster.pid" ] && "$3" stop "$2"
                exit 0' guardian "$owner" "$dir" "$(readlink -f "$0")" </dev/null >/dev/null 2>&1 &
        fi
        ;;
    stop)
        stop_server "${2:?usage: pg_test_server.sh stop DIR}"
        ;;
    *)
        echo "usage: pg_test_server.sh start DIR PORT [OWNER_PID] | stop DIR" >&2
        exit 2
        ;;
esac
