#!/bin/bash
# qzshell ini and novice-fit with Python's configparser as a peer: a file
# we write is read by configparser to the same keys and values, in order,
# as qzshell ini read prints; a file configparser writes (its own spacing,
# upper-case keys in another order, a batch section first) reads back to
# the same values; the novice-fit answers of the examples.
set -u
QZSHELL=$1
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected '$2', got '$3'"; fail=1; fi
}

names=()
for f in "$SOURCE"/examples/settings/*.ini; do
  name=$(basename "$f" .ini)
  "$QZSHELL" ini write "$f" "$T/$name.ini" || { echo "FAIL $name: write"; fail=1; continue; }
  "$QZSHELL" ini read "$T/$name.ini" > "$T/$name.ours"
  names+=("$name")
done

# configparser reads each file we wrote (NAME.peer: the one section's keys
# in order) and writes it again its own way (NAME.cp.ini).
python3 - "$T" "${names[@]}" <<'PY'
import configparser, sys
d = sys.argv[1]
for name in sys.argv[2:]:
    c = configparser.ConfigParser(interpolation=None)
    c.optionxform = str
    c.read(f"{d}/{name}.ini")
    with open(f"{d}/{name}.peer", "w") as out:
        if c.sections() != ['Clarvex']:
            out.write(f"sections {c.sections()}\n")
        for k, v in c['Clarvex'].items():
            out.write(f"{k}={v}\n")
    w = configparser.ConfigParser(interpolation=None)
    w.optionxform = str
    w['Clarvex 4.0 Batch Fixing'] = {'Input': 'x.tif'}
    w['Clarvex'] = {k.upper(): v for k, v in reversed(list(c['Clarvex'].items()))}
    with open(f"{d}/{name}.cp.ini", "w") as out:
        w.write(out)
PY
for name in "${names[@]}"; do
  check "$name read by configparser" "" "$(diff "$T/$name.ours" "$T/$name.peer")"
  "$QZSHELL" ini read "$T/$name.cp.ini" > "$T/$name.cp"
  check "$name written by configparser" "" "$(diff "$T/$name.ours" "$T/$name.cp")"
done

# Novice fit of the examples, and with the option string replaced.
for pair in deskew:yes inverse-text:yes line-removal:yes full-cleanup:no orientation:no; do
  check "novice-fit ${pair%%:*}" "${pair##*:}" "$("$QZSHELL" novice-fit "$SOURCE/examples/settings/${pair%%:*}.ini")"
done
check "novice-fit blob 400" "yes" "$("$QZSHELL" novice-fit "$SOURCE/examples/settings/deskew.ini" "QZ_RMBLOB=400")"
check "novice-fit blob 40" "no" "$("$QZSHELL" novice-fit "$SOURCE/examples/settings/deskew.ini" "QZ_RMBLOB=40")"
"$QZSHELL" ini read "$T/none.ini" > /dev/null 2>&1
check "missing file" "2" "$?"
exit $fail
