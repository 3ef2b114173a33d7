#!/usr/bin/env bats
# "uninstall --all" takes away the launcher and icons that a release's install.sh put in place,
# by their names, and nothing else of the desktop's.

load helpers
load release

setup() {
    setup_env
    unset DISPLAY WAYLAND_DISPLAY
    make_release "$TEST_ROOT/download" 0.5.0
}
teardown() { teardown_env; }

@test "uninstall --all removes the installed launcher and icons and nothing beside them" {
    local data
    for data in "$HOME/.local/share" "$TEST_ROOT/xdg data"; do
        if [ "$data" = "$HOME/.local/share" ]; then unset XDG_DATA_HOME; else export XDG_DATA_HOME=$data; fi
        bash "$TEST_ROOT/download/Corvane.app/Contents/Resources/install.sh" --no-start
        local entry
        while read -r entry; do [ -f "$entry" ] || { echo "install.sh wrote no $entry" >&2; return 1; }; done \
            < <(installed_entries "$data")
        # Other apps' launchers and icons, and names that only start like ours.
        mkdir -p "$data/icons/hicolor/48x48/apps"
        touch "$data/applications/other.desktop" "$data/applications/$APP_IDENTIFIER.helper.desktop" \
            "$data/icons/hicolor/48x48/apps/other.png" "$data/icons/hicolor/48x48/apps/$APP_IDENTIFIER-symbolic.svg"

        run_setup uninstall --all
        assert_status 0
        while read -r entry; do [ ! -e "$entry" ] || { echo "$entry is still there" >&2; return 1; }; done \
            < <(installed_entries "$data")
        [ -f "$data/applications/other.desktop" ]
        [ -f "$data/applications/$APP_IDENTIFIER.helper.desktop" ]
        [ -f "$data/icons/hicolor/48x48/apps/other.png" ]
        [ -f "$data/icons/hicolor/48x48/apps/$APP_IDENTIFIER-symbolic.svg" ]
        # The bundle goes when the app has quit (remove_app_and_quit), not here.
        [ -x "$data/corvane/Corvane.app/Contents/MacOS/corvane" ]
    done
}
