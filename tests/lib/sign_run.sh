# Sourced by the tests and benches that send runs with curl: a player's key
# made and used with openssl alone, as anyone may sign and check a run.
#   kx_new_player KEY.pem              an Ed25519 key of a new player
#   kx_sign_run KEY.pem NAME FILE      sets KX_RUN_HEADERS: curl's -H options
#                                      with the key and the run's signature

kx_base64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }

kx_new_player() { openssl genpkey -algorithm ed25519 -out "$1" 2>/dev/null; }

kx_sign_run() {
  local key=$1 name=$2 file=$3 message
  message=$(mktemp)
  printf 'kestrix run 1\n%s\n%s' "$name" "$(sha256sum "$file" | cut -c1-64)" >"$message"
  KX_RUN_HEADERS=(
    -H "Kestrix-Key: $(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | kx_base64url)"
    -H "Kestrix-Signature: $(openssl pkeyutl -sign -rawin -inkey "$key" -in "$message" | kx_base64url)")
  rm -f "$message"
}
