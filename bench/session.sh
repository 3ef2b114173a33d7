#!/usr/bin/env bash
# Whole-process figures of the real app: memory, idle CPU, launch to tray item ready, and the main
# thread's answer time while the engine hangs, a notification blocks or a script floods. Runs the
# app from a copy of the bundle whose setup script is bench/fake-node-setup.sh, on its own X
# display and D-Bus session, with a temporary HOME. bench/run calls it, in a network namespace of
# its own when it can (the app's engine port is fixed).
#   bench/session.sh BUILD_DIR
# BENCH_SECTIONS (a comma list of flood, launch, open, busy, memory, release, idle, stalls; all
# when unset) picks parts; stalls measures the main thread under faults, busy the app and a user's
# program while the engine keeps every core busy. BENCH_TRACES=DIR keeps the
# scheduler's traces of those measurements there (perf sched timehist -i FILE).
# BENCH_RELEASE_MS (5000) is the window's release grace in the release section.
#
# The app's processes are the tray program (corvane), the window program it starts when the
# window is wanted (corvane-window, its child, which owns the window) and WebKit's processes
# under that. Memory and CPU figures sum the whole tree; "main thread" figures are the tray
# process's, and say so where they add the window process's beside it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
probe=$build/bench/session_probe
engine_port=8765
settle=${BENCH_SETTLE_SECONDS:-10}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
stall_seconds=${BENCH_STALL_SECONDS:-15}

work=$(mktemp -d /tmp/corvane-bench-session-XXXXXX)
started=()  # pids of everything this script started

cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

note() { echo "  ... $*" >&2; }

# Whether BENCH_SECTIONS asks for this part of the run.
section() { [ -z "${BENCH_SECTIONS:-}" ] || [[ ",$BENCH_SECTIONS," == *",$1,"* ]]; }

# ---- the session ------------------------------------------------------------------------------

if ip link show lo 2>/dev/null | grep -q 'state DOWN'; then ip link set lo up; fi
if (exec 3<>"/dev/tcp/127.0.0.1/$engine_port") 2>/dev/null; then
  echo "port $engine_port is in use: stop the engine, or run bench/run where network namespaces are allowed" >&2
  exit 1
fi

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME/.corvane" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
token=bench-token-$$
printf '%s\n' "$token" >"$HOME/.corvane/token"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
started+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$work/bus" 5>"$work/bus.pid"
started+=("$(cat "$work/bus.pid")")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
unset SESSION_MANAGER

"$probe" watcher >"$work/watcher.log" 2>&1 &
started+=($!)
for _ in $(seq 50); do grep -q 'watcher ready' "$work/watcher.log" && break; sleep 0.1; done

# The bundle, with the stand-in setup script.
cp -r "$build/Corvane.app" "$work/Corvane.app"
cp "$here/fake-node-setup.sh" "$work/Corvane.app/Contents/Resources/resources/node-setup.sh"
app_program=$work/Corvane.app/Contents/MacOS/corvane

# ---- process helpers --------------------------------------------------------------------------

app_pid=
start_app() {
  "$app_program" "$@" >>"$work/app.log" 2>&1 &
  app_pid=$!
  started+=("$app_pid")
}

stop_app() {
  [ -n "$app_pid" ] || return 0
  local tree pid alive
  mapfile -t tree < <(family "$app_pid")
  kill "${tree[@]}" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  for _ in $(seq 50); do
    alive=0
    for pid in "${tree[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  app_pid=
}

# A process and all its descendants.
family() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do family "$child"; done
}

# The app's window program (a child of the app, comm corvane-window), or nothing while none runs.
window_pid() {
  [ -n "$app_pid" ] || return 0
  { ps -o pid=,comm= --ppid "$app_pid" 2>/dev/null || true; } | awk '$2 == "corvane-window" {print $1; exit}'
}

# Starts the app --hidden and waits for its tray item.
start_hidden() {
  local seen
  seen=$(registrations)
  start_app --hidden
  wait_for_item "$seen" >/dev/null
}

# Proportional set size in KiB of the given processes together.
pss_kib() {
  local total=0 pid value
  for pid in "$@"; do
    value=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# CPU time in clock ticks used so far by the given processes together.
cpu_ticks() {
  local total=0 pid value
  for pid in "$@"; do
    value=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}' || echo 0)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# "name pid: N MiB" for each process, to see where the memory is.
per_process_pss() {
  local pid out=()
  for pid in "$@"; do out+=("$(tr -d '\0' <"/proc/$pid/comm" 2>/dev/null) $(mib "$(pss_kib "$pid")") MiB"); done
  local IFS=,
  echo "${out[*]}"
}

mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

now_us() { echo $(($(date +%s%N) / 1000)); }

registrations() { grep -c '^registered' "$work/watcher.log" || true; }

# Waits for a tray item registered after `seen` earlier ones; answers its time in µs.
wait_for_item() {
  local seen=$1
  for _ in $(seq 1000); do
    if [ "$(registrations)" -gt "$seen" ]; then
      grep '^registered' "$work/watcher.log" | sed -n "$((seen + 1))p" | awk '{print $3}'
      return 0
    fi
    sleep 0.02
  done
  echo "no tray item registered within 20 s; the app's last words:" >&2
  tail -n 20 "$work/app.log" >&2
  return 1
}

# Waits for a visible window titled TITLE that belongs to process PID (its _NET_WM_PID).
wait_for_window() {
  timeout 30 xdotool search --sync --all --onlyvisible --pid "$1" --name "^$2\$" >/dev/null
}

# Waits for the app's window: its window program started, then that process's window shown.
wait_for_app_window() {
  local pid
  for _ in $(seq 300); do
    pid=$(window_pid)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    echo "the app started no window program within 30 s; its last words:" >&2
    tail -n 20 "$work/app.log" >&2
    return 1
  fi
  wait_for_window "$pid" Corvane
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The median of the arguments; nothing (and failure) when there are none.
middle() { [ $# -gt 0 ] && printf '%s\n' "$@" | median; }

# Whether the scheduler can be traced here (perf, with the rights to use it).
perf_sched=no
if command -v perf >/dev/null && perf sched record -q -o "$work/perf.check" -- true >/dev/null 2>&1; then perf_sched=yes; fi

# A process's main thread as the scheduler saw it in trace FILE: its longest time on the CPU at
# once, and its longest stretch from being woken to going back to sleep, with how long of that it
# waited for a core (woken or preempted, but not running), in ms. By default the tray process's
# (the app's own); else PID with its command NAME.
#   main_thread_stretches FILE [PID NAME]
main_thread_stretches() {
  local pid=${2:-$app_pid} name=${3:-corvane}
  perf sched timehist -i "$1" -p "$pid" 2>/dev/null | awk -v task="${name}[$pid]" '
    $3 == task {
      wait = $4; delay = $5; run = $6
      if (run > longest_run) longest_run = run
      if (wait - delay < 0.001 && awake > 0) { awake += delay + run; waited += delay }
      else { awake = delay + run; waited = delay }
      if (awake > longest) { longest = awake; longest_waited = waited }
    }
    END { printf "main thread on the CPU at most %.1f ms at once, awake at most %.1f ms from wake-up to sleep (%.1f ms of it waiting for a core)", longest_run, longest, longest_waited }'
}

# " | window process (corvane-window) ..." with its main thread in trace FILE, when a window
# process runs now; for information beside the tray's figures, not held to their budget.
window_stretches() {
  local pid
  pid=$(window_pid)
  [ -n "$pid" ] || return 0
  echo " | window process (corvane-window, not budgeted here): $(main_thread_stretches "$1" "$pid" corvane-window)"
}

# FIGURE line of a latency probe: the app's menu against the idle service, both in one run, and
# where perf allows, what the main thread itself did meanwhile.
latency_figure() {
  local what=$1 output app reference verdict scheduler=""
  if [ "$perf_sched" = yes ]; then
    output=$(perf sched record -q -o "$work/sched.data" -- "$probe" latency "$stall_seconds" 2>/dev/null)
    scheduler=" | tray process (corvane): $(main_thread_stretches "$work/sched.data")"
    if [ -n "${BENCH_TRACES:-}" ]; then
      local trace
      trace=$BENCH_TRACES/$(tr -c 'a-z0-9\n' - <<<"${what%% (*}" | head -c 60)
      mkdir -p "$BENCH_TRACES"
      cp "$work/sched.data" "$trace.data"
      echo "$app_pid" >"$trace.pid"
    fi
  else
    output=$("$probe" latency "$stall_seconds")
  fi
  app=$(grep '^app menu' <<<"$output" | sed 's/^app menu (GetLayout): //')
  reference=$(grep '^reference' <<<"$output" | sed 's/^reference: idle service (watcher): //')
  # A stall is the main thread running too long at once (where the scheduler was traced) or an
  # answer later than the idle reference's worst by more than the budget: a main thread blocked in
  # a wait sleeps, so only the answer time shows it. The bus's and the machine's own delays are in
  # the reference.
  local app_worst reference_worst awake=0
  app_worst=$(grep -o 'worst [0-9.]*' <<<"$app" | cut -d' ' -f2)
  reference_worst=$(grep -o 'worst [0-9.]*' <<<"$reference" | cut -d' ' -f2)
  if [ -n "$scheduler" ]; then
    awake=$(grep -o 'awake at most [0-9.]*' <<<"$scheduler" | awk '{print $4}')
  fi
  verdict=$(awk -v a="$awake" -v w="$app_worst" -v r="$reference_worst" \
    'BEGIN {print (a <= 20 && w - r <= 20 ? "OK" : "MISSED")}')
  [ "$perf_sched" = yes ] && scheduler+=$(window_stretches "$work/sched.data")
  echo "FIGURE main thread (tray process) while $what: answer time of the tray menu over D-Bus $app | reference idle D-Bus service: $reference$scheduler | budget: no stall above 20 ms $verdict"
}

# The tray's Open, then the setup page painted in the window of the app's window program:
# prints "clicked <µs>" and "painted <µs>".
open_and_paint() {
  "$probe" click-menu "Open Corvane" && "$probe" wait-painted Corvane 20 "$app_pid"
}

# The tray's Open on the running app, to the setup page painted: sets open_ms (empty when no
# window painted). With a trace name and perf, traces it and sets open_scheduler to what the
# tray's main thread did meanwhile, with the window process's beside it.
#   measure_open [TRACE_NAME]
open_ms='' open_scheduler='' open_tray=''
measure_open() {
  local output clicked painted data=$work/${1:-}.data
  open_ms='' open_scheduler='' open_tray=''
  if [ -n "${1:-}" ] && [ "$perf_sched" = yes ]; then
    output=$(perf sched record -q -o "$data" -- \
      bash -c "$(declare -f open_and_paint); probe=$probe app_pid=$app_pid; open_and_paint" 2>/dev/null) || true
    open_tray=$(main_thread_stretches "$data")
    open_scheduler=" | tray process (corvane): $open_tray$(window_stretches "$data")"
  else
    output=$(open_and_paint) || true
  fi
  clicked=$(awk '/^clicked/ {print $2}' <<<"$output")
  painted=$(awk '/^painted/ {print $2}' <<<"$output")
  if [ -n "$clicked" ] && [ -n "$painted" ]; then open_ms=$(((painted - clicked) / 1000)); fi
}

# The tray process's longest main-thread stretch in the last traced Open, against LIMIT ms.
tray_block_verdict() {
  local awake
  awake=$(grep -o 'awake at most [0-9.]*' <<<"$open_tray" | awk '{print $4}' || true)
  if [ -z "$awake" ]; then
    echo "not traced"
  else
    awk -v a="$awake" -v l="$1" 'BEGIN {print (a < l ? "OK" : "MISSED")}'
  fi
}

# A bare WebKitGTK window with the setup page, from its start to its first paint, in ms.
bare_start_to_paint() {
  local begin bare_pid painted
  begin=$(now_us)
  "$build/bench/bare_webview" --page "$(dirname "$here")/ui/index.html" >/dev/null 2>&1 &
  bare_pid=$!
  started+=("$bare_pid")
  painted=$("$probe" wait-painted "Bare web view" 20 "$bare_pid" | awk '{print $2}')
  kill "$bare_pid"
  wait "$bare_pid" 2>/dev/null || true
  [ -n "$painted" ] && echo $(((painted - begin) / 1000))
}

# ---- setup records through the real shell to a page ------------------------------------------

if section flood; then

"$build/bench/flood_page_bench" "$here/fake-node-setup.sh" | grep '^FIGURE' || echo "FIGURE setup records to the page: not measured (flood_page_bench failed)"
fi

# ---- launch to tray item ready ----------------------------------------------------------------

if section launch; then

launch_times=() reference_times=()
for _ in 1 2 3 4 5; do
  seen=$(registrations)
  begin=$(now_us)
  start_app --hidden
  ready=$(wait_for_item "$seen")
  launch_times+=($(((ready - begin) / 1000)))
  stop_app

  seen=$(registrations)
  begin=$(now_us)
  "$build/bench/bare_tray" >/dev/null 2>&1 &
  tray_pid=$!
  started+=("$tray_pid")
  ready=$(wait_for_item "$seen")
  reference_times+=($(((ready - begin) / 1000)))
  kill "$tray_pid"
  wait "$tray_pid" 2>/dev/null || true
done
launch=$(printf '%s\n' "${launch_times[@]}" | median)
reference=$(printf '%s\n' "${reference_times[@]}" | median)
launch_ratio=$(awk -v a="$launch" -v b="$reference" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "FIGURE launch to tray item ready (--hidden, median of 5: ${launch_times[*]} ms): $launch ms | reference bare GTK program with one tray item: $reference ms | ratio $launch_ratio | budget: under 400 ms $([ "$launch" -lt 400 ] && echo OK || echo MISSED), within 1.2 times the reference $(awk -v r="$launch_ratio" 'BEGIN {print (r <= 1.2 ? "OK" : "MISSED")}')"
fi

# ---- open after a hidden start ------------------------------------------------------------------

if section open; then

# The tray's Open after a --hidden start: the time until the setup page is painted in the window
# (the window program starts on this Open), and the main thread meanwhile. The reference is a
# bare WebKitGTK window's start to its first paint of the same page.
start_hidden
sleep 2
measure_open open
stop_app
bare_ms=$(bare_start_to_paint) || true
if [ -n "$open_ms" ] && [ -n "$bare_ms" ]; then
  echo "FIGURE open after a --hidden start, from the tray's Open to the setup page painted: $open_ms ms | reference bare WebKitGTK window, start to first paint: $bare_ms ms$open_scheduler | budget: no main-thread block (tray process) of 100 ms or more $(tray_block_verdict 100)"
else
  echo "FIGURE open after a --hidden start: not measured (no painted window)"
fi
fi

# ---- while the engine keeps every core busy ---------------------------------------------------

if section busy; then

# The tray's Open after a --hidden start to the setup page painted, in ms; empty when no window
# painted.
open_to_paint_ms() {
  start_hidden
  sleep 2
  measure_open
  stop_app
  [ -n "$open_ms" ] && echo "$open_ms"
}

# A user's own CPU-bound program: a fixed amount of arithmetic in one process, its wall time in ms.
own_program_ms() {
  local begin
  begin=$(now_us)
  awk 'BEGIN { for (i = 0; i < 15000000; i++) s += i % 7; if (s < 0) print s }'
  echo $((($(now_us) - begin) / 1000))
}

# The engine's load: one spinning thread a core, at the priority the setup script starts the
# engine with. It listens on a port of its own, so the app sees no engine and shows the same
# setup page with the load and without. The rounds alternate, the load stopped (SIGSTOP) for the
# quiet ones, so that whatever else this machine does weighs on both sides alike.
low_priority=(nice -n 19)
command -v ionice >/dev/null && low_priority+=(ionice -c 3 -t)
"${low_priority[@]}" "$build/corvane-devengine" --port $((engine_port + 1)) --busy >"$work/busy-engine.log" 2>&1 &
busy_pid=$!
started+=("$busy_pid")
sleep 1
kill -STOP "$busy_pid"

quiet_opens=() quiet_owns=() busy_opens=() busy_owns=() load_ticks=0 load_us=0
for _ in 1 2 3; do
  value=$(open_to_paint_ms) && quiet_opens+=("$value")
  quiet_owns+=("$(own_program_ms)")
  kill -CONT "$busy_pid"
  sleep 1
  ticks=$(cpu_ticks "$busy_pid") began=$(now_us)
  value=$(open_to_paint_ms) && busy_opens+=("$value")
  busy_owns+=("$(own_program_ms)")
  load_ticks=$((load_ticks + $(cpu_ticks "$busy_pid") - ticks)) load_us=$((load_us + $(now_us) - began))
  kill -STOP "$busy_pid"
done
kill -CONT "$busy_pid"
kill "$busy_pid"
wait "$busy_pid" 2>/dev/null || true
# The load's own use, in cores: a figure beside a load that did not run would say nothing.
load_cores=$(awk -v t="$load_ticks" -v hz="$(getconf CLK_TCK)" -v us="$load_us" 'BEGIN {printf "%.2f", t / hz / (us / 1e6)}')
note "quiet: open ${quiet_opens[*]:-none}, own ${quiet_owns[*]}; busy: open ${busy_opens[*]:-none}, own ${busy_owns[*]}; the load used $load_cores of $(nproc) cores"

quiet_open=$(middle "${quiet_opens[@]}") busy_open=$(middle "${busy_opens[@]}")
quiet_own=$(middle "${quiet_owns[@]}") busy_own=$(middle "${busy_owns[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
within() { awk -v r="$1" -v g="$2" 'BEGIN {print (r <= g ? "OK" : "MISSED")}'; }
if [[ "$quiet_open" =~ ^[0-9]+$ && "$busy_open" =~ ^[0-9]+$ ]]; then
  r=$(ratio "$busy_open" "$quiet_open")
  echo "FIGURE the tray's Open after a --hidden start to the setup page painted, while a busy engine keeps every core busy (nice 19, idle I/O, using $load_cores of $(nproc) cores meanwhile; median of 3): $busy_open ms | reference the same with no load: $quiet_open ms | ratio $r | budget: within 1.3 times the reference $(within "$r" 1.3)"
else
  echo "FIGURE the tray's Open while a busy engine keeps every core busy: not measured (no painted window)"
fi
r=$(ratio "$busy_own" "$quiet_own")
echo "FIGURE a user's own CPU-bound program (fixed work in one process) while a busy engine keeps every core busy (median of 3): $busy_own ms | reference the same with no load: $quiet_own ms | ratio $r | budget: within 1.2 times the reference $(within "$r" 1.2)"
fi

# ---- memory -----------------------------------------------------------------------------------

if section memory; then

# The setup page shown (no engine runs, so routing shows it), then the window closed; within the
# release grace, so the window program and WebKit's processes still run.
start_app
wait_for_app_window
note "setup page shown, settling ${settle}s"
sleep "$settle"
mapfile -t tree < <(family "$app_pid")
shown_kib=$(pss_kib "${tree[@]}")
"$probe" close-window Corvane "$app_pid" >/dev/null
sleep "$settle"
mapfile -t tree < <(family "$app_pid")
hidden_kib=$(pss_kib "${tree[@]}")
processes=${#tree[@]}
breakdown=$(per_process_pss "${tree[@]}")
stop_app

# The reference: a bare WebKitGTK window with the same page, shown, then hidden the same way.
"$build/bench/bare_webview" --page "$(dirname "$here")/ui/index.html" --hide-after "$settle" >/dev/null 2>&1 &
bare_pid=$!
started+=("$bare_pid")
wait_for_window "$bare_pid" "Bare web view"
sleep $((2 * settle))
mapfile -t tree < <(family "$bare_pid")
bare_kib=$(pss_kib "${tree[@]}")
bare_processes=${#tree[@]}
bare_breakdown=$(per_process_pss "${tree[@]}")
kill "$bare_pid"
wait "$bare_pid" 2>/dev/null || true

ratio=$(awk -v a="$hidden_kib" -v b="$bare_kib" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "  app processes: $breakdown" >&2
echo "  bare web view processes: $bare_breakdown" >&2
echo "FIGURE memory (PSS), window hidden after showing the setup page (within the release grace, the window process still runs): $(mib "$hidden_kib") MiB in $processes processes ($(mib "$shown_kib") MiB while shown) | reference bare WebKitGTK window with the same page, hidden the same way: $(mib "$bare_kib") MiB in $bare_processes processes | ratio $ratio | budget: at most the reference $(awk -v r="$ratio" 'BEGIN {print (r <= 1.0 ? "OK" : "MISSED")}'), then under 150 MiB $([ "$hidden_kib" -lt $((150 * 1024)) ] && echo OK || echo MISSED)"
fi

# ---- the window's web side let go after hiding -------------------------------------------------

if section release; then

# The window process (with WebKit's under it) ends once the window was hidden for the grace
# (shortened here from 5 minutes), and the tray's Open starts it again. Memory then is measured against a --hidden start's, and the
# Open against a bare WebKitGTK window's start to first paint, all in this run.
release_ms=${BENCH_RELEASE_MS:-5000}
start_hidden
sleep "$settle"
mapfile -t tree < <(family "$app_pid")
hidden_start_kib=$(pss_kib "${tree[@]}")
hidden_start_processes=${#tree[@]}
echo "  app processes after a --hidden start: $(per_process_pss "${tree[@]}")" >&2
stop_app

seen=$(registrations)
CORVANE_WINDOW_RELEASE_MS=$release_ms start_app
wait_for_item "$seen" >/dev/null
wait_for_app_window
shown_window=$(window_pid)
note "setup page shown, settling ${settle}s"
sleep "$settle"
"$probe" close-window Corvane "$app_pid" >/dev/null
sleep $((release_ms / 1000 + settle))
mapfile -t tree < <(family "$app_pid")
released_kib=$(pss_kib "${tree[@]}")
released_processes=${#tree[@]}
# Whether the release happened: the window program that showed the window has ended.
released=$(kill -0 "$shown_window" 2>/dev/null && echo "no, the window process still runs" || echo "yes")
echo "  app processes after the release: $(per_process_pss "${tree[@]}")" >&2
ratio=$(awk -v a="$released_kib" -v b="$hidden_start_kib" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "FIGURE memory (PSS) of all the app's processes after the window was shown, then hidden for the release grace (${release_ms} ms here, 5 min in use; window process ended: $released): $(mib "$released_kib") MiB in $released_processes processes | reference --hidden start of the app: $(mib "$hidden_start_kib") MiB in $hidden_start_processes processes | ratio $ratio | budget: at most 1.3 times the reference $(awk -v r="$ratio" 'BEGIN {print (r <= 1.3 ? "OK" : "MISSED")}')"

# Three rounds, each an Open after a release, then the window closed, a bare window's start to
# paint while the closed window waits out its grace, and the release: one Open or one bare start
# on a machine with other work says little. The tray's longest main-thread block is the worst
# round's.
reopens=() bare_opens=() worst_awake=-1 worst_tray='' worst_scheduler=''
for round in 1 2 3; do
  measure_open "reopen-$round"
  [ -n "$open_ms" ] && reopens+=("$open_ms")
  awake=$(grep -o 'awake at most [0-9.]*' <<<"$open_tray" | awk '{print $4}' || true)
  if [ -n "$awake" ] && awk -v a="$awake" -v w="$worst_awake" 'BEGIN {exit !(a > w)}'; then
    worst_awake=$awake worst_tray=$open_tray worst_scheduler=$open_scheduler
  fi
  "$probe" close-window Corvane "$app_pid" >/dev/null || true
  value=$(bare_start_to_paint) && bare_opens+=("$value")
  [ "$round" = 3 ] && break
  for _ in $(seq $((release_ms / 100 + 100))); do
    [ -z "$(window_pid)" ] && break
    sleep 0.1
  done
  [ -z "$(window_pid)" ] || note "round $round: the window process still runs $((release_ms / 1000 + 10)) s after the close"
done
stop_app
open_tray=$worst_tray
note "open after a release: ${reopens[*]:-none} ms; bare window start to paint: ${bare_opens[*]:-none} ms"
open_ms=$(middle "${reopens[@]}") || true
bare_ms=$(middle "${bare_opens[@]}") || true
worst_round=''
[ -z "$worst_scheduler" ] || worst_round=" | the round with the tray's longest block: ${worst_scheduler# | }"
if [ -n "$open_ms" ] && [ -n "$bare_ms" ]; then
  ratio=$(awk -v a="$open_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  echo "FIGURE open after a release, from the tray's Open to the setup page painted (the window process starts again; median of ${#reopens[@]}: ${reopens[*]} ms): $open_ms ms | reference bare WebKitGTK window, start to first paint (median of ${#bare_opens[@]}: ${bare_opens[*]} ms): $bare_ms ms | ratio $ratio$worst_round | budget: within 1.2 times the reference $(awk -v r="$ratio" 'BEGIN {print (r <= 1.2 ? "OK" : "MISSED")}'), no main-thread block (tray process) of 20 ms or more $(tray_block_verdict 20)"
else
  echo "FIGURE open after a release: not measured (no painted window)"
fi
fi

# ---- hidden start, idle CPU -------------------------------------------------------------------

if section idle; then

"$build/corvane-devengine" --port "$engine_port" >"$work/engine.log" 2>&1 &
engine_pid=$!
started+=("$engine_pid")
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$engine_port") 2>/dev/null && break; sleep 0.1; done

start_app --hidden
sleep "$settle"
mapfile -t tree < <(family "$app_pid")
hidden_start_kib=$(pss_kib "${tree[@]}")
echo "FIGURE memory (PSS) after a --hidden start: $(mib "$hidden_start_kib") MiB in ${#tree[@]} processes | reference bare WebKitGTK window with one page: $([ -n "${bare_kib:-}" ] && echo "$(mib "$bare_kib") MiB" || echo "measured by the memory section") | budget: under 150 MiB $([ "$hidden_start_kib" -lt $((150 * 1024)) ] && echo OK || echo MISSED)"

# The reference for idle CPU runs beside the app, started only now: WebKit processes running side
# by side share their libraries' pages, which would lower each one's PSS above.
"$build/bench/bare_webview" --hide-after 2 >/dev/null 2>&1 &
bare_pid=$!
started+=("$bare_pid")
# Past the engine sync (15 s after launch), then the window of idle.
sleep $((20 - settle > 5 ? 20 - settle : 5))
mapfile -t app_tree < <(family "$app_pid")
mapfile -t bare_tree < <(family "$bare_pid")
polls_before=$(curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$engine_port/api/dev/requests" | grep -o '"/api/health' | wc -l)
app_before=$(cpu_ticks "${app_tree[@]}") own_before=$(cpu_ticks "$app_pid") bare_before=$(cpu_ticks "${bare_tree[@]}")
note "idle CPU over ${idle_seconds}s"
sleep "$idle_seconds"
# Over the app's processes at the end, so that one started meanwhile (a window program) counts.
mapfile -t app_tree < <(family "$app_pid")
app_after=$(cpu_ticks "${app_tree[@]}") own_after=$(cpu_ticks "$app_pid") bare_after=$(cpu_ticks "${bare_tree[@]}")
polls_after=$(curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$engine_port/api/dev/requests" | grep -o '"/api/health' | wc -l)
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$idle_seconds" 'BEGIN {printf "%.3f", 100 * t / hz / s}'; }
app_cpu=$(percent $((app_after - app_before)))
echo "FIGURE idle CPU over ${idle_seconds} s, window hidden, engine polled ($((polls_after - polls_before)) health requests): $app_cpu % of one core in ${#app_tree[@]} processes (tray process alone $(percent $((own_after - own_before))) %) | reference bare WebKitGTK window, hidden: $(percent $((bare_after - bare_before))) % | budget: under 0.05 % $(awk -v c="$app_cpu" 'BEGIN {print (c < 0.05 ? "OK" : "MISSED")}')"
kill "$bare_pid"
wait "$bare_pid" 2>/dev/null || true
fi

if section stalls; then

# ---- the main thread while the engine hangs ---------------------------------------------------

# On the app the idle section's --hidden start left running, or on one started now.
if [ -n "${engine_pid:-}" ]; then
  kill "$engine_pid"
  wait "$engine_pid" 2>/dev/null || true
fi
if [ -z "$app_pid" ]; then
  start_hidden
  sleep 20  # past the engine sync, as after the idle section
fi
"$probe" hang-http "$engine_port" >"$work/hung-engine.log" 2>&1 &
started+=($!)
sleep 1
latency_figure "the engine hangs (status polls wait out their 3 s limit)"
echo "  (the hung engine took $(grep -c '^connection' "$work/hung-engine.log" || true) connections meanwhile)"

# Routing on top: a second launch asks for the studio, routing waits on the hung engine, then shows
# the setup page.
( sleep 2; "$app_program" --open=/settings/engine >/dev/null 2>&1 ) &
latency_figure "routing waits on a hung engine, then shows the window (a second launch with --open)"
stop_app

# ---- the main thread while a notification blocks ----------------------------------------------

"$probe" hang-notifications >"$work/notifications.log" 2>&1 &
notifications_pid=$!
started+=("$notifications_pid")
for _ in $(seq 50); do grep -q 'notifications ready' "$work/notifications.log" && break; sleep 0.1; done
BENCH_UPDATE_CHANGED=1 start_app --hidden
note "waiting for the engine sync's notification (15 s after launch)"
for _ in $(seq 300); do grep -q '^call ' "$work/notifications.log" && break; sleep 0.1; done
if grep -q '^call ' "$work/notifications.log"; then
  latency_figure "a notification blocks (the notification service never answers)"
else
  echo "FIGURE main-thread answer time while a notification blocks: not measured (no notification was sent within 30 s)"
fi
stop_app
kill "$notifications_pid"

# ---- the main thread while a script floods ----------------------------------------------------

seen=$(registrations)
BENCH_FLOOD_RECORDS=100000 start_app
wait_for_item "$seen" >/dev/null
# The page, whose status run floods, starts once the window shows; WebKit's own start before that
# is the launch, not the flood.
wait_for_app_window
latency_figure "a script floods its output (the setup page's status run prints 100 000 records)"
stop_app

fi
