# step: a folder tree packed into an encrypted self-extractor (qorlex sfx) and unpacked by running it
sfx_dir=$(unix_path 'Q:\')/demo-sfx
rm -rf "$sfx_dir" && mkdir -p "$sfx_dir/docs/reports/2026" "$sfx_dir/docs/empty folder" "$sfx_dir/docs/übersicht" "$sfx_dir/out"
for i in $(seq 1 3000); do printf 'Quarterly figures, line %d: 1200 1350 1480\r\n' "$i"; done >"$sfx_dir/docs/reports/2026/figures.txt"
head -c 150000 /dev/urandom >"$sfx_dir/docs/reports/scan.bin"
printf 'Grüße aus Köln\r\n' >"$sfx_dir/docs/übersicht/notiz.txt"
: >"$sfx_dir/docs/empty.txt"
# The password comes from standard input here; at a console qorlex asks for it without echo.
echo 'demo pass phrase' | qorlex sfx 'Q:\demo-sfx\docs' 'Q:\demo-sfx\out' --password-stdin
ls -l "$sfx_dir/out"
echo "\$ docs.exe --password-stdin --to Q:\\demo-sfx\\unpacked   (with a wrong password first)"
echo 'not the pass phrase' | win 'Q:\demo-sfx\out\docs.exe' --password-stdin --to 'Q:\demo-sfx\unpacked' || echo "exit status $?"
echo 'demo pass phrase' | win 'Q:\demo-sfx\out\docs.exe' --password-stdin --to 'Q:\demo-sfx\unpacked' || echo "exit status $?"
if diff -r "$sfx_dir/docs" "$sfx_dir/unpacked/docs" >/dev/null; then
  echo "the unpacked tree equals the source, byte for byte, empty folder and empty file included"
else
  echo "the unpacked tree differs from the source"
fi
rm -rf "$sfx_dir"
echo
