#!/usr/bin/env bats
# The catalogs of the app's texts: every one compiles with msgfmt's checks and is complete, the
# template holds every marked text of the sources, no text a user sees is left unmarked, and the
# pseudo-language keeps what the programs fill in.

load helpers

REPO=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

PO=$REPO/po

languages() { grep -v '^#' "$PO/LINGUAS" | grep .; }

@test "every catalog passes msgfmt -c and translates every text of the template" {
    local language statistics
    [ "$(languages | wc -l)" -ge 7 ]
    for language in $(languages); do
        statistics=$(msgfmt --check --statistics --output-file=/dev/null "$PO/$language.po" 2>&1) || {
            echo "$language: $statistics" >&2
            return 1
        }
        if [[ $statistics == *untranslated* || $statistics == *fuzzy* ]]; then
            echo "$language: $statistics" >&2
            return 1
        fi
        # Each text of the template has its translation here (msgcmp fails on one that is missing).
        msgcmp "$PO/$language.po" "$PO/corvane.pot"
    done
}

@test "the template is up to date with the sources" {
    "$PO/update-pot" --to "$BATS_TEST_TMPDIR/fresh.pot"
    # Where a text sits in a file may move; which texts there are may not.
    diff <(grep -v '^#:' "$PO/corvane.pot") <(grep -v '^#:' "$BATS_TEST_TMPDIR/fresh.pot")
}

@test "no text a user sees is left unmarked for translation" {
    run "$REPO/tests/script/unmarked_texts.py"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "the unmarked-text check finds an unmarked label and leaves marked ones, logs and comments alone" {
    local cpp=$BATS_TEST_TMPDIR/sample.cpp js=$BATS_TEST_TMPDIR/sample.js
    cat >"$cpp" <<'CPP'
// Says "Hello there" in a comment.
notify(app, tr("Corvane updated"), format_text(tr("Version %s"), {v}));
notify(app, "Engine updated", body);
constexpr Snooze SNOOZES[] = {{"snooze_1h", N_("Pause for 1 hour"), 1}};
inline constexpr const char* BODY = N_("No system tray shows its icon. "
                                       "Open Corvane from the applications menu.");
std::fprintf(stderr, "Could not save the settings: %s\n", why);
long day = 86'400'000; char c = '"'; set_menu_text("snooze_left", "Paused for…");
inline constexpr const char* NOT_NOW =
    "A setup task is running, so try again later.";
inline constexpr const char* MARKED = N_("A setup task is running.");
CPP
    cat >"$js" <<'JS'
const LABEL = { tools: N_("Installer tool"), engine: N_("Engine " + "key") };
tag.textContent = t("Recommended");
button.textContent = 'Select and copy';
const at = ` · step ${n} of ${total}`;
announce(`Setup finished.`);
console.error("Could not read the logs");
JS
    run "$REPO/tests/script/unmarked_texts.py" "$cpp" "$js"
    [ "$status" -eq 1 ]
    [ "$output" = "$cpp:3: Engine updated
$cpp:8: Paused for…
$cpp:10: A setup task is running, so try again later.
$js:3: Select and copy
$js:5: Setup finished." ]
}

@test "the pseudo-language accents every text, makes it longer and keeps what is filled in" {
    "$PO/pseudo.py" "$PO/corvane.pot" >"$BATS_TEST_TMPDIR/en_XA.po"
    msgfmt --check --output-file="$BATS_TEST_TMPDIR/en_XA.mo" "$BATS_TEST_TMPDIR/en_XA.po"
    run grep -A1 -x 'msgid "Corvane: %s · %s%%"' "$BATS_TEST_TMPDIR/en_XA.po"
    [[ ${lines[1]} == 'msgstr "⟦Corvane: %s · %s%% ·'*'⟧"' ]]
    run grep -A1 -x 'msgid "Pause new jobs"' "$BATS_TEST_TMPDIR/en_XA.po"
    [[ ${lines[1]} == 'msgstr "⟦Þàûšé ñéŵ ĵöƀš ·'*'⟧"' ]]
    # About 40 % longer, counted in characters.
    local english pseudo
    english=$(printf 'Pause new jobs' | wc -m)
    pseudo=$(sed -n 's/^msgstr "\(.*\)"$/\1/p' <<<"${lines[1]}" | tr -d '\n' | wc -m)
    [ "$pseudo" -ge $((english * 14 / 10)) ]
}
