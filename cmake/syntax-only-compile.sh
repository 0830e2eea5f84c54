#!/bin/sh
# Compiler launcher of the check-only targets (see cmake/SyntaxOnly.cmake):
# runs the compile command it is given with -fsyntax-only, so the unit is
# parsed and checked with every warning but no code is generated, then leaves
# the empty object file the build expects, so an unchanged unit is not checked
# again. The dependency file is written as for a full compile.
object=
previous=
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then
    object=$argument
  fi
  previous=$argument
done
"$@" -fsyntax-only || exit
if [ -n "$object" ]; then
  : > "$object"
fi
