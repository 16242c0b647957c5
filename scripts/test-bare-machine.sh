#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's two set-up commands on a bare Debian 12 machine, as a new user meets them: a
# fresh root made with mmdebstrap from the mirror apt uses here (the minimal variant, no Qt for
# Windows in any cache, no source entries), holding a clone of one commit and nothing else. In
# it, with xvfb and xauth installed as the README says, `xvfb-run -a scripts/start.sh` must
# show the program's window within 30 minutes and end when its Close button is clicked; then
# `scripts/test.sh` must end "N passed, 0 failed" within 90 minutes. Prints both times; the
# logs stay in build/bare-machine/.
#
#     scripts/test-bare-machine.sh [COMMIT]      (default: HEAD; as root, about an hour)
#
# The root lives in a mount namespace of its own, so that its mounts end with it, however the
# check ends; what still runs in the root is ended and the root removed on the way out. It
# shares the machine's network, to reach the mirror, and /tmp, so that the virtual displays of
# the root and of the machine take distinct numbers and the check sees the root's window.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

start_bound=1800
test_bound=5400
clone_dir=/root/bcdemo
log_dir="$build_dir/bare-machine"

# Inside the mount namespace: make the root, mount what a running machine has, run the two
# commands. Called as: test-bare-machine.sh --inside ROOT CLONE_SOURCE COMMIT
if [ "${1:-}" = --inside ]; then
    root=$2 repository=$3 commit=$4
    # How apt here reaches its mirror: a mirror that serves a fixed snapshot of the archive has
    # Release files past their Valid-Until date.
    apt_options=()
    while read -r option; do
        apt_options+=(--aptopt="$option")
    done < <(apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ')
    apt_binary_entries deb >"$root.sources"
    mmdebstrap --mode=root --variant=minbase "${apt_options[@]}" bookworm "$root" "$root.sources" \
        >"$log_dir/mmdebstrap.log" 2>&1 \
        || { tail -20 "$log_dir/mmdebstrap.log" >&2; echo "test-bare-machine: mmdebstrap failed" >&2; exit 1; }
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    git clone --quiet --no-checkout "$repository" "$root$clone_dir"
    git -C "$root$clone_dir" checkout --quiet --detach "$commit"

    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    mount --bind /tmp "$root/tmp"
    in_root() {
        chroot "$root" env -i HOME=/root USER=root LOGNAME=root TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            bash -c "cd $clone_dir && $1" </dev/null
    }

    # What the README says to install for a virtual display (the root has no package lists
    # yet, as a machine fresh from an image has none), then its first command on one, whose
    # authority file the check can read.
    in_root "apt-get update && apt-get install -y xvfb xauth" >"$log_dir/install.log" 2>&1 \
        || { tail -20 "$log_dir/install.log" >&2; echo "test-bare-machine: xvfb did not install" >&2; exit 1; }
    auth=$(mktemp /tmp/bcdemo-bare-machine.XXXXXX)
    trap 'rm -f "$auth"' EXIT
    started=$SECONDS
    in_root "xvfb-run -a -f $auth scripts/start.sh" >"$log_dir/start.log" 2>&1 &
    program=$!
    # The program's window on the display that xvfb-run opened, if both are there yet.
    find_program_window() {
        display=$(xauth -f "$auth" list 2>/dev/null | sed -n 's|^[^:]*:\([0-9]*\) .*|\1|p') || true
        [ -n "$display" ] || return 0
        window=$(DISPLAY=":$display" XAUTHORITY="$auth" \
            xdotool search --onlyvisible --name '^Orvantis' 2>/dev/null | head -1) || true
    }
    window=
    while [ -z "$window" ] && [ $((SECONDS - started)) -lt "$start_bound" ] \
            && kill -0 "$program" 2>/dev/null; do
        sleep 2
        find_program_window
    done
    start_time=$((SECONDS - started))
    if [ -z "$window" ]; then
        tail -20 "$log_dir/start.log" >&2
        echo "test-bare-machine: scripts/start.sh showed no window in $start_time s" >&2
        exit 1
    fi
    # The program ends on the click, and its display with it, which xdotool may then report as
    # a broken connection: the check is that the program ends, and how.
    (
        export DISPLAY=":$display" XAUTHORITY="$auth"
        root_dir="$root$clone_dir"
        source "$root_dir/scripts/programwindow.sh"
        sleep 1
        click pushButton_Close
    ) >>"$log_dir/start.log" 2>&1 || true
    for _ in $(seq 300); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$program" 2>/dev/null || ! wait "$program"; then
        tail -20 "$log_dir/start.log" >&2
        echo "test-bare-machine: the program did not end when Close was clicked" >&2
        exit 1
    fi

    # The README's second command.
    started=$SECONDS
    set +e
    in_root "timeout $test_bound scripts/test.sh" >"$log_dir/test.log" 2>&1
    status=$?
    set -e
    test_time=$((SECONDS - started))
    cp -r "$root$clone_dir/build/test-logs" "$log_dir/" 2>/dev/null || true
    summary=$(tail -1 "$log_dir/test.log")
    echo "test-bare-machine: scripts/start.sh showed the window after $start_time s"
    echo "test-bare-machine: scripts/test.sh ended \"$summary\" after $test_time s" \
         "(exit status $status; its output: ${log_dir#"$root_dir/"}/test.log)"
    [ "$status" -eq 0 ] && [[ $summary =~ ^[0-9]+\ passed,\ 0\ failed$ ]]
    exit
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "test-bare-machine: making a Debian root takes root; run it as root (or with sudo)" >&2
    exit 1
fi
commit=$(git -C "$root_dir" rev-parse --verify "${1:-HEAD}^{commit}")
ensure_packages mmdebstrap xdotool xauth git
rm -rf "$log_dir"
mkdir -p "$log_dir"
work_dir=$(mktemp -d /var/tmp/bcdemo-bare-machine.XXXXXX)
root="$work_dir/root"

# Ends what still runs in the root, by process id, then removes it; nothing of the root is
# mounted here, only in the namespace, which ends with its last process.
clean_up() {
    local process signal
    for signal in TERM KILL; do
        for process in /proc/[0-9]*; do
            if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then
                kill -"$signal" "${process#/proc/}" 2>/dev/null || true
            fi
        done
        sleep 1
    done
    rm -rf --one-file-system "$work_dir"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

echo "test-bare-machine: checking $commit in a bare Debian 12 root, $root; logs in ${log_dir#"$root_dir/"}/" >&2
mkdir "$root"
unshare --mount --propagation private "$0" --inside "$root" "$root_dir" "$commit"
