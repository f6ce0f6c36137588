# shellcheck shell=bash
# shellcheck disable=SC2154 # work, control and faultfolder are set by the bench that sources this
# Shared by the benches that put the fault folder of bench/FaultFolder.cpp where a build writes.
# fault_up BACKING MOUNTPOINT [NAME]: a fresh folder over BACKING, its rules in $control (none
# yet), the calls it fails or holds logged in $faultlog where that is set; with NAME, BACKING is
# emptied first and $work/old put in it as NAME. fault_down MOUNTPOINT takes it away again.
fusepid=""
fault_up() {
    : >"$control"
    if [ -n "${3:-}" ]; then
        find "$1" -mindepth 1 -delete
        cp "$work/old" "$1/$3"
    fi
    local log=()
    if [ -n "${faultlog:-}" ]; then
        : >"$faultlog"
        log=("FAULTFOLDER_LOG=$faultlog")
    fi
    env "FAULTFOLDER_CONTROL=$control" "${log[@]}" "$faultfolder" "$1" "$2" -f \
        2>>"$work/fuse.err" &
    fusepid=$!
    for _ in $(seq 200); do
        mountpoint -q "$2" && return 0
        sleep 0.02
    done
    echo "the fault folder did not come up: $(cat "$work/fuse.err")" >&2
    return 1
}
fault_down() {
    fusermount3 -u "$1" 2>/dev/null || true
    wait "$fusepid" 2>/dev/null || true
    fusepid=""
}
