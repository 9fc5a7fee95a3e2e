#!/bin/bash
# qzshell ini and novice-fit with Python's configparser as a peer: a file
# we write is read by configparser to the same keys and values, in order,
# as qzshell ini read prints; a file configparser writes (its own spacing,
# upper-case keys, extra sections) reads back to the same values; the
# novice-fit answers of the examples.
set -u
QZSHELL=$1
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected '$2', got '$3'"; fail=1; fi
}

for f in "$SOURCE"/examples/settings/*.ini; do
  name=$(basename "$f" .ini)
  "$QZSHELL" ini write "$f" "$T/$name.ini" || { echo "FAIL $name: write"; fail=1; continue; }
  "$QZSHELL" ini read "$T/$name.ini" > "$T/$name.ours"
  # configparser reads our file: the one section, the keys in order.
  python3 - "$T/$name.ini" > "$T/$name.peer" <<'EOF'
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
assert c.sections() == ['Clarvex'], c.sections()
for k, v in c['Clarvex'].items():
    print(f"{k}={v}")
EOF
  check "$name read by configparser" "" "$(diff "$T/$name.ours" "$T/$name.peer")"
  # configparser writes the values back with its own layout and upper-case
  # keys beside a batch section: the same record.
  python3 - "$T/$name.ini" "$T/$name.cp.ini" <<'EOF'
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
d = configparser.ConfigParser(interpolation=None)
d.optionxform = str
d['Clarvex 4.0 Batch Fixing'] = {'Input': 'x.tif'}
d['Clarvex'] = {k.upper(): v for k, v in reversed(list(c['Clarvex'].items()))}
with open(sys.argv[2], 'w') as out:
    d.write(out)
EOF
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
