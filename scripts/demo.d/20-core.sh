# step: the core service's store, installed with the product; registration gave every key its material, kept protected
store="$(unix_path 'C:\Program Files\Qorlex\core_store.xml')"
echo "core store: $store"
sed -n '/<keys>/,/<\/keys>/s#.*<name>\(.*\)</name>.*#key: \1#p' "$store"
echo "keys with key material: $(grep -c '<protected_secret>' "$store") (protected by the system; plain secrets in the store: $(grep -c '<secret>' "$store" || true))"
