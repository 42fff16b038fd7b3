#!/usr/bin/env bash
# Ours against curl --proxy-ntlm through squid asking for NTLM, over loopback and over a link
# with delay; see bench/README.md, section 11. Run as root (scripts/bench ntlm calls it):
#   bench/ntlm_proxy.sh BUILD_FOLDER
# Environment: ROUNDS (default 5) of RUNS (default 5) runs each, DELAY_MS (each way, default 30),
# RATE (of the client's side of the link, default 100mbit).
#
# Two network namespaces of the comparison's own: the client's, and the server's with squid,
# the sink and (in a mount namespace of its own as well) a standalone winbindd whose passdb
# holds the one user, which ntlm_auth checks squid's NTLM against. A tap in each, joined by
# vde2: a hub on the client's tap, a wirefilter that delays both directions on the server's.
# Nothing on the machine changes; everything started is stopped on every way out.
set -euo pipefail
BUILD=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${ROUNDS:-5}
RUNS=${RUNS:-5}
DELAY_MS=${DELAY_MS:-30}
RATE=${RATE:-100mbit}
domain=UPLOADTEST user=dave password=Ntlm-b3nch
client_ip=192.0.2.1 server_ip=192.0.2.2 proxy_port=3128

if [ "$(id -u)" -ne 0 ]; then
    echo "bench/ntlm_proxy.sh: needs root (namespaces, taps, winbindd)" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/du-ntlm-XXXXXX")
chmod 755 "$work"  # squid runs as proxy and its helpers read smb.conf
groups=()          # process groups started here, stopped last to first
pids=()
cleanup() {
    local i
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do kill -- "-${groups[i]}" 2>/dev/null || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    [ -s "$work/vde.pid" ] && { kill "$(cat "$work/vde.pid")" 2>/dev/null || true; }
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# in_ns NAME COMMAND...: runs COMMAND in the namespace the process NAME_ns holds.
in_ns() {
    nsenter --net="$(net_of "$1")" -- "${@:2}"
}
net_of() {
    local holder=$1_ns
    echo "/proc/${!holder}/ns/net"
}

# background_group COMMAND...: starts COMMAND in a process group of its own (pid = group).
background_group() {
    set -m
    "$@" &
    started=$!
    set +m
    groups+=("$started")
}

# Each namespace is held by a sleep of its own; its loopback is up.
start_namespaces() {
    unshare --net sleep infinity &
    client_ns=$!
    unshare --net sleep infinity &
    server_ns=$!
    pids+=("$client_ns" "$server_ns")
    local name holder
    for name in client server; do
        holder=${name}_ns
        for _ in $(seq 50); do
            [ "$(readlink "/proc/${!holder}/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
            sleep 0.02
        done
        in_ns "$name" ip link set lo up
    done
}

mac() { in_ns "$1" ip -br link show "$2" | awk '{print $3}'; }
# packets NAMESPACE TAP RX|TX: the packets the tap took in or gave out so far.
packets() { in_ns "$1" ip -s link show "$2" | awk -v way="$3:" 'found { print $2; exit } $1 == way { found = 1 }'; }

# The client's tap du0 on a vde hub; the server's tap du1 plugged into the hub through a
# wirefilter that holds each packet DELAY_MS, in both directions. The client's side sends at
# RATE through a token bucket: the hub and the filter, programs that other work on the
# machine slows down, drop what comes faster than they read it.
start_link() {
    in_ns client vde_switch --daemon --hub --tap du0 --sock "$work/vde" --pidfile "$work/vde.pid" \
        </dev/null >"$work/vde.log" 2>&1
    for _ in $(seq 50); do [ -S "$work/vde/ctl" ] && break; sleep 0.1; done
    # shellcheck disable=SC2016 # expanded by that sh
    in_ns server setsid -f sh -c 'echo $$ >"$1"; sleep infinity | wirefilter -v "$2:tap://du1" -d "$3"' \
        sh "$work/wirefilter.pgid" "$work/vde" "$DELAY_MS" </dev/null >"$work/wirefilter.log" 2>&1
    for _ in $(seq 50); do [ -s "$work/wirefilter.pgid" ] && in_ns server ip link show du1 >/dev/null 2>&1 && break
        sleep 0.1; done
    groups+=("$(cat "$work/wirefilter.pgid")")
    in_ns client ip addr add "$client_ip/24" dev du0
    in_ns client ip link set du0 up
    in_ns client tc qdisc add dev du0 root tbf rate "$RATE" burst 32kb latency 100ms
    in_ns server ip addr add "$server_ip/24" dev du1
    in_ns server ip link set du1 up
    # No ARP on the measured path.
    in_ns client ip neigh replace "$server_ip" lladdr "$(mac server du1)" dev du0
    in_ns server ip neigh replace "$client_ip" lladdr "$(mac client du0)" dev du1
}

# Winbindd as a standalone server (its NetBIOS name is the domain) with the user in its own
# passdb; its folders, smb.conf, /run/samba, /etc/passwd and /etc/group are the namespace's own.
start_winbind() {
    local d=$work/winbind
    mkdir -p "$d"/{run,private,lock,state,cache,pid,log}
    chmod 755 "$d"
    chmod 700 "$d/private"
    mkdir -m 750 "$d/state/winbindd_privileged"
    chgrp proxy "$d/state/winbindd_privileged"  # ntlm_auth, run by squid as proxy, reaches it
    cat >"$d/smb.conf" <<EOF
[global]
netbios name = $domain
workgroup = UPLOADGROUP
server role = standalone server
security = user
passdb backend = tdbsam:$d/private/passdb.tdb
private dir = $d/private
binddns dir = $d/private/bind-dns
lock directory = $d/lock
ncalrpc dir = $d/lock/ncalrpc
state directory = $d/state
cache directory = $d/cache
pid directory = $d/pid
log file = $d/log/log.%m
winbindd socket directory = /run/samba/winbindd
rpc start on demand helpers = no
ntlm auth = ntlmv2-only
EOF
    local uid=61000
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
    { cat /etc/passwd; echo "$user:x:$uid:$uid:NTLM bench user:/nonexistent:/usr/sbin/nologin"; } >"$d/passwd"
    { cat /etc/group; echo "$user:x:$uid:"; } >"$d/group"
    cat >"$d/start.sh" <<EOF
set -e
if [ -d /run/samba ]; then mount --bind $d/run /run/samba
else mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/samba && mount --bind $d/run /run/samba; fi
mount --bind $d/passwd /etc/passwd
mount --bind $d/group /etc/group
printf '%s\n%s\n' '$password' '$password' | smbpasswd -c $d/smb.conf -s -a $user >>$d/log/winbindd.log 2>&1
exec winbindd -F --no-process-group --debug-stdout --configfile=$d/smb.conf >>$d/log/winbindd.log 2>&1
EOF
    background_group unshare --mount --propagation private sh "$d/start.sh"
    winbind_pid=$started
    for _ in $(seq 100); do
        if nsenter --mount="/proc/$winbind_pid/ns/mnt" ntlm_auth --configfile="$d/smb.conf" \
            --domain="$domain" --username="$user" --password="$password" >/dev/null 2>&1; then
            return
        fi
        sleep 0.1
    done
    echo "winbindd did not start:" >&2
    cat "$d/log/winbindd.log" >&2
    exit 1
}

# Squid in the server's namespace and winbindd's mount namespace (with a /dev/shm of its own),
# on all the server's addresses; its access log names each request's client port.
start_squid() {
    local d=$work/squid
    mkdir -p "$d"
    cat >"$d/squid.conf" <<EOF
http_port $proxy_port
visible_hostname daily-upload-bench
pid_filename $d/squid.pid
cache_log $d/cache.log
logformat bench %ts.%03tu %>a:%>p %Ss/%03>Hs %>st %<st %rm %ru %un
access_log stdio:$d/access.log bench
cache_store_log none
coredump_dir $d
netdb_filename none
pinger_enable off
dns_nameservers 127.0.0.1
cache deny all
shutdown_lifetime 0 seconds
auth_param ntlm program /usr/bin/ntlm_auth --helper-protocol=squid-2.5-ntlmssp --configfile=$work/winbind/smb.conf
auth_param ntlm children 10 startup=2 idle=2
auth_param ntlm keep_alive on
acl users proxy_auth REQUIRED
http_access allow users
http_access deny all
cache_effective_user proxy
EOF
    chown -R proxy:proxy "$d"
    # shellcheck disable=SC2016 # expanded by that sh
    background_group nsenter --net="$(net_of server)" --mount="/proc/$winbind_pid/ns/mnt" -- \
        unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=1777,size=64m tmpfs /dev/shm && exec "$@"' sh \
        /usr/sbin/squid -N -n dubench -f "$d/squid.conf" >"$d/squid.out" 2>&1
    for _ in $(seq 300); do
        in_ns server bash -c "exec 3<>/dev/tcp/127.0.0.1/$proxy_port" 2>/dev/null && return
        sleep 0.1
    done
    echo "squid did not start:" >&2
    cat "$d/cache.log" "$d/squid.out" >&2
    exit 1
}

start_sink() {
    nsenter --net="$(net_of server)" -- "$BUILD/bench/sink" >"$work/sink.port" &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$work/sink.port" ] && break; sleep 0.1; done
    sink_url=http://127.0.0.1:$(head -1 "$work/sink.port")/uploadmanager/ricevifile.asp
}

samples() {
    mkdir -p "$work/$1"
    "$BUILD/bench/make_samples" "$work/$1" "$2"
    cat "$work/$1"/* >/dev/null
}

# The batch upload of the files in $work/NAME through the proxy at HOST, ours and curl's:
# the same five parts, the same sink, the same user.
ours() {
    local d=$work/$1 proxy
    printf -v proxy %q "$domain\\$user:$password@$2"
    echo "$BUILD/daily-upload -u U0042 -p secret -a $sink_url -sf $d/sto20240611.txt" \
        "-df $d/del20240611.txt -of $d/ope20240611.txt -ps $proxy -pp $proxy_port"
}
theirs() {
    local d=$work/$1 credentials
    printf -v credentials %q "$domain\\$user:$password"
    echo "curl -s -0 -o /dev/null -x http://$2:$proxy_port --proxy-ntlm -U $credentials" \
        "-F coduser=U0042 -F password=secret -F stock=@$d/sto20240611.txt" \
        "-F delivery=@$d/del20240611.txt -F openorder=@$d/ope20240611.txt $sink_url"
}

# Segments the namespace's TCP has sent again so far.
# shellcheck disable=SC2016 # awk's fields
resent() { in_ns "$1" awk '$1 == "Tcp:" && seen++ { print $13 }' /proc/net/snmp; }

# count NAMESPACE LABEL COMMAND: one run, and the lines it left in squid's access log: its
# requests, on how many connections (client ports), each one's status and the bytes squid
# received with it; and the segments the client's side sent again.
count() {
    local log=$work/squid/access.log before code=0 again
    before=$(wc -l <"$log")
    again=$(resent "$1")
    eval in_ns "$1" "$3" >/dev/null 2>"$work/count.err" || code=$?
    again=$(($(resent "$1") - again))
    sleep 0.3
    [ "$code" -eq 0 ] || echo "  $2: exit code $code: $(tail -1 "$work/count.err")"
    tail -n +"$((before + 1))" "$log" | awk -v label="$2" -v again="$again" '
        { split($2, at, ":"); if (!(at[2] in seen)) { seen[at[2]] = ++connections }
          legs = legs sprintf(" [%d] %s %s B in", seen[at[2]], substr($3, index($3, "/") + 1), $4) }
        END { printf "  %s: %d requests on %d connections:%s; %d segments sent again\n",
              label, NR, connections, legs, again }'
}

# compare NAMESPACE HOST: the daily size and 3 x 1 KiB, ours against curl, through the proxy
# at HOST from the namespace.
compare() {
    local name
    for name in daily tiny; do
        echo "== $name samples ($(du -b "$work/$name/sto20240611.txt" | cut -f1) bytes each)" \
            "through NTLM squid at $2, from the $1 namespace: ours vs curl --proxy-ntlm"
        count "$1" ours "$(ours "$name" "$2")"
        count "$1" curl "$(theirs "$name" "$2")"
        # A run the proxy resets is counted, left out and run again (see the README). In the
        # background, so that a signal to this script stops it at once.
        nsenter --net="$(net_of "$1")" -- python3 "$root/bench/pairs.py" -n "$RUNS" --rounds "$ROUNDS" -w 2 --keep-going \
            ours "$(ours "$name" "$2")" curl "$(theirs "$name" "$2")" &
        pids+=($!)
        wait $!
    done
}

samples daily 3145728
samples tiny 1024
start_namespaces
start_link
start_winbind
start_squid
start_sink
echo "== machine: $(nproc) vCPU, kernel $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg);" \
    "$(squid -v | head -1), $(curl --version | head -1 | cut -d' ' -f1-2), winbindd $(winbindd -V)"
echo "== loopback (server namespace): $(in_ns server ping -c 10 -i 0.2 -q 127.0.0.1 | tail -1)"
compare server 127.0.0.1
echo "== link of ${DELAY_MS} ms each way: $(in_ns client ping -c 10 -i 0.2 -q "$server_ip" | tail -1)"
compare client "$server_ip"
echo "== link after the runs: $(in_ns client ping -c 10 -i 0.2 -q "$server_ip" | tail -1)"
echo "== packets from the client's tap to the server's: $(packets client du0 TX) sent," \
    "$(packets server du1 RX) arrived; back: $(packets server du1 TX) sent, $(packets client du0 RX) arrived"
echo "== squid's access log, all runs: $(awk '{print $3}' "$work/squid/access.log" | sort | uniq -c |
    awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}')"
