#!/usr/bin/env bash
# `oahoa report` of a short run of calls, opened in headless Chromium: the DOM
# it builds holds every chart with its table and the right totals, the
# screenshot is made, and the browser's log has no console or script error.
# Usage: report_browser_test.sh OAHOA_COMMAND OUTPUT_DIR
# Exits 77 (skipped) when Chromium is missing, unless OAHOA_REQUIRE_BROWSER is set.
set -euo pipefail
oahoa=$1
out=$2
browser=${OAHOA_BROWSER:-$(command -v chromium || true)}
if [[ -z $browser ]]; then
  if [[ -n ${OAHOA_REQUIRE_BROWSER:-} ]]; then
    echo "!! chromium is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  echo "chromium is not installed: skipped"
  exit 77
fi

work=$(mktemp -d /tmp/oahoa-report-browser-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/report.html "$out"/report.png "$out"/*.log
export OAHOA_DATA=$work/root
unset OAHOA_LOCK_WAIT OAHOA_CONFLICT

fail() {
  echo "!! $*" >&2
  exit 1
}

# A short run: inserts, reads, writes without a position (status 8 in
# errors.log), a get next, and calls of an entry point without a definition.
"$oahoa" init "$OAHOA_DATA" >/dev/null
for key in SA1 SA2 SA3 SA4; do
  "$oahoa" call OAHOA47 --op insert --record "$key" --set logSourceFirst=TELLER01 >/dev/null
done
"$oahoa" call OAHOA47 --op get-equal --record SA2 --set logSourceFirst=TELLER02 >/dev/null
"$oahoa" call OAHOA47 --op update --record SA2 --set logSourceFirst=TELLER02 >/dev/null 2>&1 || true
"$oahoa" call OAHOA47 --op delete --record SA3 --set logSourceFirst=BATCH001 >/dev/null 2>&1 || true
"$oahoa" call OAHOA47 --op get-next --record SA2 >/dev/null 2>&1 || true
"$oahoa" call OAHOA06 --op insert --record K1 --set logSourceFirst=BATCH001 >/dev/null
"$oahoa" catalog remove OAHOA06 >/dev/null
"$oahoa" call OAHOA06 --op insert --record K2 --set logSourceFirst=BATCH001 >/dev/null 2>&1 || true
# A torn record, as a writer killed in the middle of its write leaves it.
head -c 100 "$OAHOA_DATA/usage.log" >>"$OAHOA_DATA/usage.log"
printf '\n' >>"$OAHOA_DATA/usage.log"

calls=$(grep -c '' "$OAHOA_DATA/usage.log")
calls=$((calls - 1))
failures=$(grep -c ', status ' "$OAHOA_DATA/errors.log")
[[ $calls -ge 10 && $failures -ge 2 ]] || fail "the run logged $calls calls and $failures failures"
[[ -s $OAHOA_DATA/missing-definitions.log ]] || fail "no missing definition was logged"

"$oahoa" report -o "$out/report.html"
page="file://$out/report.html"

# One browser run, bounded in time; its own profile, so runs side by side
# never share one. The log goes to stderr at level 0, console messages included.
browse() {
  local name=$1
  shift
  timeout -k 5 40 "$browser" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
    --disable-extensions --disable-background-networking --user-data-dir="$work/profile-$name" \
    --enable-logging=stderr --v=0 "$@" 2>"$out/$name.log"
}
console_errors() { grep -E ':CONSOLE[(:]|Uncaught|Refused to' "$1" || true; }

# The harness first: a page with a failing script must show in the log.
printf '<!DOCTYPE html><html><body><script>nosuch();</script></body></html>' >"$work/probe.html"
browse probe --dump-dom "file://$work/probe.html" >/dev/null || fail "chromium failed on the probe page"
[[ -n $(console_errors "$out/probe.log") ]] || fail "a script error does not reach chromium's log: see $out/probe.log"

browse dom --dump-dom "$page" >"$out/dom.html" || fail "chromium failed to render the report (see $out/dom.log)"
browse shot --window-size=1280,4000 --hide-scrollbars --screenshot="$out/report.png" "$page" >/dev/null ||
  fail "chromium failed to take the screenshot (see $out/shot.log)"

errors=$(console_errors "$out/dom.log"; console_errors "$out/shot.log")
[[ -z $errors ]] || fail "console or script errors: $errors"

dom=$(cat "$out/dom.html")
grep -q '</html>' <<<"$dom" || fail "the DOM was not dumped whole"
for chart in calls-over-time writes-over-time duration-histogram entries-by-calls entries-by-time \
  failures-over-time top-callers; do
  grep -q "<svg data-chart=\"$chart\"" <<<"$dom" || fail "no chart $chart"
  grep -q "<table data-chart=\"$chart\"" <<<"$dom" || fail "no table beside the chart $chart"
done
for table in duration-percentiles failures-by-entry missing-definitions; do
  grep -q "<table id=\"$table\"" <<<"$dom" || fail "no table $table"
done
grep -q "data-calls=\"$calls\"" <<<"$dom" || fail "the summary does not count $calls calls"
grep -q 'data-torn="1"' <<<"$dom" || fail "the torn record is not counted"
grep -q "data-failures=\"$failures\"" <<<"$dom" || fail "the summary does not count $failures failures"
# The total rows of the calls' table and of the entry points' table.
grep -Eq "<table data-chart=\"calls-over-time\".*<tr class=\"total\"><th scope=\"row\">total</th>(<td class=\"n\">[0-9]+</td>)*<td class=\"n\">$calls</td></tr>" <<<"$dom" ||
  fail "the calls over time do not add up to $calls"
grep -Eq "<table data-chart=\"entries-by-calls\".*<tr class=\"total\"><th scope=\"row\">total</th><td class=\"n\">$calls</td>" <<<"$dom" ||
  fail "the entry points' calls do not add up to $calls"
grep -q 'status 8: no current record' <<<"$dom" || fail "the failures do not say what status 8 means"
grep -q '<table id="missing-definitions">.*<th scope="row">OAHOA06</th>' <<<"$dom" || fail "the missing definition of OAHOA06 is not listed"
grep -q '>TELLER01<' <<<"$dom" || fail "the caller TELLER01 is not listed"

# The screenshot is a PNG of some substance.
[[ $(head -c 8 "$out/report.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "the screenshot is no PNG"
[[ $(stat -c %s "$out/report.png") -gt 20000 ]] || fail "the screenshot is nearly empty"
echo "report rendered: $out/report.html, $out/report.png"
