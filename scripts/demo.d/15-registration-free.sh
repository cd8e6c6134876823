# step: the product without registration: a second prefix where no COM server is registered, its classes served by the product's assembly manifest (qorlex --no-registry, and the sample client's own application manifest)
regfree=$BUILD_DIR/demo-regfree-prefix
"$here/prefix" --no-register "$regfree"
# regfree PROGRAM ARGS...: a program of the installed product, run in the unregistered prefix.
regfree() {
  echo "\$ $*"
  QORLEX_PREFIX=$regfree "$here/wine-run" "$regfree/drive_c/Program Files/Qorlex/$1" "${@:2}" || echo "exit status $?"
  echo
}
echo "the product's assembly, installed beside the DLLs:"
grep -o '<assemblyIdentity[^>]*>' "$regfree/drive_c/Program Files/Qorlex/Qorlex.Automation.manifest"
echo "comClass entries: $(grep -c '<comClass' "$regfree/drive_c/Program Files/Qorlex/Qorlex.Automation.manifest")"
echo
regfree qorlex.exe info
regfree qorlex.exe --no-registry info
regfree qorlex.exe --no-registry dlp key-guid finance
regfree QorlexSampleClient.exe
"$here/prefix" --stop "$regfree"
rm -rf "$regfree"
