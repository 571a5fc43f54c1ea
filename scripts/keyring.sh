#!/usr/bin/env bash
# A throwaway desktop keyring for tests: `keyring.sh start DIR` starts a private session bus with an
# unlocked Secret Service (gnome-keyring) on it, and a second bus with no Secret Service, and prints the
# variables to export; `keyring.sh stop DIR` ends both by process id and removes DIR.
# Neither bus starts services on demand, so nothing but what is started here ever answers on them.
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?directory}

# A session bus that listens in DIR, lets every peer talk to every other, and activates nothing.
start_bus() {
  local name=$1
  mkdir -p "$dir/$name"
  cat >"$dir/$name/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/$name</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/$name/bus.conf" --nofork --print-address=1 --print-pid=3 \
    >"$dir/$name/address" 3>"$dir/$name/pid" 2>"$dir/$name/log" &
  for _ in $(seq 100); do
    [ -s "$dir/$name/address" ] && [ -s "$dir/$name/pid" ] && break
    sleep 0.05
  done
  head -n 1 "$dir/$name/address"
}

case "$cmd" in
start)
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  bus=$(start_bus keyring-bus)
  bare=$(start_bus bare-bus)
  # The keyring reads its unlock password from standard input and creates the login keyring with it.
  printf 'sondrel-test-keyring' | env -u DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    XDG_DATA_HOME="$dir/home/.local/share" DBUS_SESSION_BUS_ADDRESS="$bus" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  echo $! >"$dir/keyring.pid"
  # Ready once the Secret Service's name is owned on the bus.
  for _ in $(seq 100); do
    if DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
      break
    fi
    sleep 0.05
  done
  echo "export SONDREL_KEYRING_BUS='$bus' SONDREL_BARE_BUS='$bare' SONDREL_KEYRING_DIR='$dir'"
  ;;
stop)
  for pidfile in "$dir/keyring.pid" "$dir/keyring-bus/pid" "$dir/bare-bus/pid"; do
    if [ -s "$pidfile" ]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
    fi
  done
  rm -rf "$dir"
  ;;
esac
