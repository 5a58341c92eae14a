#!/bin/sh
# Peak memory of the bridge for one proxied answer (run.py): BUILD_DIR (make
# bench) or the bridge executable; further arguments are more bridges to compare.
set -eu
: "${1:?usage: run.sh BUILD_DIR | PATH/TO/tessaline-bridge [...]}"
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
