# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# status

# KEY TEXT as a text, or null when the text is empty.
text_or_null() {
    if [ -n "$2" ]; then FIELDS+=(++ "$1" "$2"); else FIELDS+=(-- "$1" null); fi
}

cmd_status() {
    local running=false installed=false profile='' version='' planner='' image='' manifest msg
    local setup=false
    FIELDS=()
    setup_running && setup=true
    if engine_health 2; then running=true; fi
    if engine_installed; then
        installed=true
        profile=$(setting profile)
        version=$(installed_version)
        manifest=$ENGINE_DIR/manifest
        planner=$(model_for_role "$manifest" planner "$profile")
        image=$(model_for_role "$manifest" image "$profile")
    fi
    DEVELOPER_INSTALL=
    if [ "$running" = true ] && [ ! -f "$ENGINE_DIR/manifest" ]; then
        DEVELOPER_INSTALL="a developer setup answering on 127.0.0.1:$ENGINE_PORT"
        installed=true
        json_member "$HEALTH" version && [ "$JSON_KIND" = string ] && version=$JSON_VALUE
    fi
    CURRENT_TOOL='' CURRENT_PROGRESS=''
    [ "$running" = true ] && read_current_job
    if [ "$setup" = true ]; then msg="A setup is running"
    elif [ "$running" = true ]; then msg="The engine is running"
    elif [ "$installed" = true ]; then msg="The engine is stopped"
    else msg="The engine is not installed"
    fi
    FIELDS=(-- setup_running "$setup" installed "$installed" running "$running")
    text_or_null profile "$profile"
    text_or_null developer_install "$DEVELOPER_INSTALL"
    text_or_null version "$version"
    FIELDS+=(-- ram_gb "$(ram_gb)" ram_percent "$(ram_percent)")
    text_or_null planner "$planner"
    text_or_null image_model "$image"
    text_or_null current_tool "$CURRENT_TOOL"
    FIELDS+=(-- current_progress "${CURRENT_PROGRESS:-null}")
    emit step status status "done" msg "$msg" "${FIELDS[@]}"
}
