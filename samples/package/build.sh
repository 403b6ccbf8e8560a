#!/bin/bash
# Builds the sample package with wixl.
#   build.sh <output folder> [x86|x64]    writes <output folder>/SampleProduct.msi
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$1"
cd "$here"
wixl -a "${2:-x86}" -o "$1/SampleProduct.msi" SampleProduct.wxs
