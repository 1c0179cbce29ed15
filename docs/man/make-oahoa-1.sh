#!/usr/bin/env bash
# Makes oahoa(1), gzipped: help2man reads `oahoa --help` and `--version`; the
# help text of each command becomes a subsection of COMMANDS, and the static
# sections of oahoa.1.h2m follow.
# usage: make-oahoa-1.sh HELP2MAN OAHOA STATIC.h2m OUT.gz
set -euo pipefail
help2man=$1 oahoa=$2 static=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo "[COMMANDS]"
  for command in init catalog call file log report; do
    echo ".SS \"oahoa $command\""
    echo ".nf"
    # Backslashes are troff's escape, a line starting with . or ' a request.
    "$oahoa" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
  echo
  cat "$static"
} >"$work/include.h2m"
# help2man takes a line starting "Usage:" for the synopsis; the command writes
# "usage:", so it reads the help through a small wrapper.
cat >"$work/oahoa" <<WRAPPER
#!/usr/bin/env bash
"$oahoa" "\$@" | sed '1s/^usage:/Usage:/'
WRAPPER
chmod +x "$work/oahoa"
"$help2man" --no-info --section=1 --source="oahoa" \
  --name="make data roots, keep the catalog, call entry points, look at data files and the usage log" \
  --include="$work/include.h2m" --output="$work/oahoa.1" "$work/oahoa"
gzip -9n -c "$work/oahoa.1" >"$out"
