# shellcheck shell=bash
# Sourced by node-setup.sh.
#
# The names that the setup script and the app both use, written once: CMake writes them into
# generated/setup_names.h (namespace corvane::setup_names) for the app. CMake reads this file as
# text, so it holds only NAME='value' lines (in double quotes, a value may take an earlier
# name's as ${NAME}) and comments. The value of a name that ends in _STEPS is a list: steps
# separated by commas, each of words separated by single blanks.

# The engine's systemd user unit, and the folder beside it for its drop-ins.
SYSTEMD_UNIT='corvane-engine.service'
SYSTEMD_DROP_INS="${SYSTEMD_UNIT}.d"
# The drop-in in which the app keeps the processor limit chosen in its menu.
PROCESSOR_LIMIT_DROP_IN='10-processor-limit.conf'
# The key of ~/.corvane/settings that says how the engine runs: systemd, launchd or process.
SETTINGS_SERVICE_KEY='service'

# The steps the app runs the script with, as the page asks for them.
APP_STEPS='check,status,start,stop,restart,update,uninstall,uninstall --all,install text,install full'
# The steps after which the app adds the engine archive as the last argument.
ARCHIVE_STEPS='install,update'
# The step that the engine's unit runs before each start; the page never does.
UNIT_STEPS='repair'
