#!/usr/bin/env bats
# uninstall keeps the models; uninstall --all leaves nothing of Corvane behind but the app
# bundle. Both can be run again, and on a machine where nothing is installed.

load helpers

setup() { setup_env; }
teardown() { teardown_env; }

@test "uninstall stops and removes the engine and keeps the models and logs" {
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    local pid
    pid=$(cat "$HOME/.corvane/engine.pid")
    run_setup uninstall
    assert_status 0
    [ "$(tail -n 1 "$OUT" | jq -r .status)" = "done" ]
    refute pid_alive "$pid"
    refute engine_answers
    [ -f "$HOME/.corvane/models/corvane-planner-tiny.gguf" ]
    [ -f "$HOME/.corvane/logs/node-setup.log" ]
    local gone
    for gone in engine token settings engine.pid setup.lock tmp; do
        [ ! -e "$HOME/.corvane/$gone" ] || { echo "$gone is still there" >&2; return 1; }
    done
    run_setup status
    [ "$(field status installed)" = false ]
    run_setup uninstall
    assert_status 0
    # A new install reuses the kept model.
    run_setup install text "$ENGINE_ARCHIVE"
    assert_status 0
    refute grep -q '"Downloading' "$OUT"
}

@test "uninstall --all removes everything of Corvane, the login entry included" {
    run_setup install full "$ENGINE_ARCHIVE"
    assert_status 0
    local pid
    pid=$(cat "$HOME/.corvane/engine.pid")
    # What the app leaves: its launch-at-login entry, its web view's data and its tray icon.
    local runtime=$TEST_ROOT/runtime
    mkdir -p "$HOME/.config/autostart" "$HOME/.config/corvane" "$HOME/.local/share/app.corvane.engine/webview" \
        "$HOME/.cache/app.corvane.engine/webview" "$HOME/.cache/corvane-tray-AB12CD" \
        "$runtime/corvane-tray-EF34GH" "$HOME/.cache/other-app" "$HOME/Documents"
    touch "$HOME/.config/autostart/Corvane.desktop" "$HOME/.config/autostart/other.desktop" "$HOME/Documents/keep.txt"
    printf '[jobs]\nprocessor-limit=25\n' >"$HOME/.config/corvane/settings.ini"
    XDG_RUNTIME_DIR=$runtime run_setup uninstall --all
    assert_status 0
    [ "$(tail -n 1 "$OUT" | jq -r '.step + " " + .status')" = "uninstall done" ]
    refute pid_alive "$pid"
    refute engine_answers
    [ ! -e "$HOME/.corvane" ]
    [ ! -e "$HOME/.config/autostart/Corvane.desktop" ]
    [ ! -e "$HOME/.config/corvane" ]
    [ ! -e "$HOME/.local/share/app.corvane.engine" ]
    [ ! -e "$HOME/.cache/app.corvane.engine" ]
    [ ! -e "$HOME/.cache/corvane-tray-AB12CD" ]
    [ ! -e "$runtime/corvane-tray-EF34GH" ]
    # Nothing else of the user's is touched.
    [ -d "$HOME/.cache/other-app" ]
    [ -f "$HOME/.config/autostart/other.desktop" ]
    [ -f "$HOME/Documents/keep.txt" ]
    run_setup uninstall --all
    assert_status 0
    [ ! -e "$HOME/.corvane" ]
}

@test "both removals succeed where nothing is installed, and write nothing" {
    run_setup uninstall
    assert_status 0
    run_setup uninstall --all
    assert_status 0
    [ ! -e "$HOME/.corvane" ]
}

@test "removal is refused while another setup runs" {
    mkdir -p "$HOME/.corvane/setup.lock"
    bash -c 'exec -a node-setup.sh sleep 30' &
    echo $! >"$HOME/.corvane/setup.lock/pid"
    echo $! >>"$STARTED_PIDS"
    run_setup uninstall --all
    assert_status 1
    assert_error_record "Another Corvane setup is still running"
    [ -d "$HOME/.corvane" ]
}

@test "uninstall removes the processor limit's drop-in with the temporary copies a crash left, and nothing through a link" {
    local dropins=$HOME/.config/systemd/user/corvane-engine.service.d elsewhere=$TEST_ROOT/elsewhere shape
    # What the app leaves in the folder: its limit, and the copies of writes cut short.
    limit_files() {
        mkdir -p "$1"
        printf '[Service]\nCPUQuota=50%%\n' >"$1/10-processor-limit.conf"
        touch "$1/.10-processor-limit.conf.Ab12Cd" "$1/.10-processor-limit.conf.x9Y8z7"
    }
    for shape in alone beside-mine linked; do
        rm -rf "$HOME/.config" "$elsewhere"
        mkdir -p "$HOME/.corvane"
        case $shape in
            alone) limit_files "$dropins" ;;
            beside-mine)
                limit_files "$dropins"
                printf '[Service]\nEnvironment=MINE=1\n' >"$dropins/mine.conf"
                ;;
            linked)
                limit_files "$elsewhere"
                mkdir -p "$(dirname "$dropins")"
                ln -s "$elsewhere" "$dropins"
                ;;
        esac
        run_setup uninstall
        assert_status 0
        case $shape in
            alone) [ ! -e "$dropins" ] || { echo "$shape: left $(ls -A "$dropins")" >&2; return 1; } ;;
            beside-mine) [ "$(ls -A "$dropins")" = mine.conf ] || { echo "$shape: left $(ls -A "$dropins")" >&2; return 1; } ;;
            linked)
                [ -L "$dropins" ]
                [ "$(find "$elsewhere" -mindepth 1 | wc -l)" = 3 ] || { echo "$shape: removed through the link" >&2; return 1; }
                ;;
        esac
    done
}
