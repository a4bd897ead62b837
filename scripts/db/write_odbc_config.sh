#!/bin/bash
# Writes an ODBC configuration folder for tests and local runs, so that they
# never touch /etc/odbcinst.ini or /etc/odbc.ini. Point the driver manager at
# it with ODBCSYSINI=DIR (and ODBCINI=DIR/user-odbc.ini for user sources).
#
#   write_odbc_config.sh drivers DIR
#       DIR/odbcinst.ini naming the installed SQLite3 and PostgreSQL drivers
#       by their library paths, and an empty DIR/odbc.ini when there is none.
#   write_odbc_config.sh dsn DIR NAME DRIVER [KEY=VALUE ...]
#       appends the data source NAME for DRIVER to DIR/odbc.ini.
#   write_odbc_config.sh find-driver FILE
#       prints the full path of a driver library (libsqlite3odbc.so, ...).
set -euo pipefail

find_driver() {
    local file=$1 dir multiarch=""
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || true)
    for dir in ${multiarch:+/usr/lib/$multiarch/odbc} /usr/lib/*/odbc /usr/lib/odbc /usr/lib64 /usr/local/lib; do
        if [ -f "$dir/$file" ]; then
            echo "$dir/$file"
            return 0
        fi
    done
    return 1
}

check_text() {
    case "$1" in
        *$'\n'* | *$'\r'* | *[][]*) echo "write_odbc_config: invalid text: $1" >&2; exit 2 ;;
    esac
}

cmd=${1:-}
case "$cmd" in
    drivers)
        dir=${2:?usage: write_odbc_config.sh drivers DIR}
        mkdir -p "$dir"
        out="$dir/odbcinst.ini"
        : > "$out.new"
        if lib=$(find_driver libsqlite3odbc.so); then
            printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\n\n' "$lib" "$lib" >> "$out.new"
        fi
        if lib=$(find_driver psqlodbca.so); then
            printf '[PostgreSQL ANSI]\nDescription=PostgreSQL ODBC driver (ANSI version)\nDriver=%s\n\n' "$lib" >> "$out.new"
        fi
        if lib=$(find_driver psqlodbcw.so); then
            printf '[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode version)\nDriver=%s\n\n' "$lib" >> "$out.new"
        fi
        mv "$out.new" "$out"
        [ -f "$dir/odbc.ini" ] || : > "$dir/odbc.ini"
        ;;
    dsn)
        dir=${2:?usage: write_odbc_config.sh dsn DIR NAME DRIVER [KEY=VALUE ...]}
        name=${3:?data source name missing}
        driver=${4:?driver missing}
        shift 4
        check_text "$name"; check_text "$driver"
        {
            printf '[%s]\nDriver=%s\n' "$name" "$driver"
            for kv in "$@"; do
                check_text "$kv"
                case "$kv" in *=*) ;; *) echo "write_odbc_config: not KEY=VALUE: $kv" >&2; exit 2 ;; esac
                printf '%s\n' "$kv"
            done
            printf '\n'
        } >> "$dir/odbc.ini"
        ;;
    find-driver)
        find_driver "${2:?usage: write_odbc_config.sh find-driver FILE}"
        ;;
    *)
        echo "usage: write_odbc_config.sh drivers DIR | dsn DIR NAME DRIVER [KEY=VALUE ...] | find-driver FILE" >&2
        exit 2
        ;;
esac
