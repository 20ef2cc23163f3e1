#!/usr/bin/env python3
"""Runs the C host (call_host.exe) under Wine and checks, on this side, what
it made: one format on both systems.

Before: a signing and an encryption identity for the emulated card (made
with the stock openssl command), a file and a tree to sign, a file and a
tree signed here with `openssl cms` in the signature format (the host
verifies them), and a loopback XKMS service that answers "valid" in more
than one 512-byte piece and records the request.
After: the host's file and tree signatures open with `openssl cms` and hold
the signed content expected for them (digest, list, signer text); its
exchange structure opens with `openssl cms` (signature, then decryption with
the encryption key); and, when a Linux build is named, its docseal tool
verifies the signed file and tree.

Then the README's C example (EXAMPLE_EXE, built from the text the README
shows, README_C) signs and verifies a file on the same card.

usage: call_host_test.py CALL_HOST_EXE MODULE_DIR WORK_DIR EXAMPLE_EXE README_C README
       [LINUX_BUILD]
"""
import hashlib
import http.server
import os
import shutil
import struct
import subprocess
import sys
import threading

exe, module_dir, work, example_exe, example_source, readme = sys.argv[1:7]
linux_build = sys.argv[7] if len(sys.argv) > 7 else ""
failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else ": " + detail))
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw).stdout


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def name_key(name):
    # The walk's order: ASCII letters as upper case, ties by the bytes.
    return (bytes(c - 32 if 97 <= c <= 122 else c for c in name), name)


def walk(top, below=()):
    """(components, path) of the regular files below top, in walk order."""
    out = []
    for name in sorted(os.listdir(os.path.join(top, *below)), key=lambda n: name_key(n.encode())):
        path = os.path.join(top, *below, name)
        if os.path.isdir(path):
            out += walk(top, below + (name,))
        elif name != "dir.sig" or below:
            out.append((below + (name,), path))
    return out


def record(digest, file_list, text):
    return digest + struct.pack("<I", len(file_list)) + file_list + text


def file_record(path, text):
    return record(hashlib.sha1(read(path)).digest(), b"", text)


def tree_record(top, text):
    files = walk(top)
    sha1 = hashlib.sha1()
    for _, path in files:
        sha1.update(read(path))
    file_list = b"".join("\\".join(parts).encode() + b";" for parts, _ in files)
    return record(sha1.digest(), file_list, text)


def cms_content(sig):
    return run(["openssl", "cms", "-verify", "-inform", "DER", "-noverify", "-binary", "-in", sig])


def cms_sign(content, sig):
    run(["openssl", "cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-md", "sha256",
         "-signer", key_dir + "/sign.crt.pem", "-inkey", key_dir + "/sign.key.pem", "-out", sig],
        input=content)


class Xkms(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Xkms.requests.append((self.request_version, dict(self.headers), body))
        answer = (b"<ValidateResult>" + b" " * 600 + b"<Result>Success</Result>" + b" " * 600 +
                  b"<Status>Valid</Status></ValidateResult>")
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


shutil.rmtree(work, ignore_errors=True)
key_dir = os.path.join(work, "keys")
os.makedirs(key_dir)
for role, usage in (("sign", "digitalSignature,nonRepudiation"),
                    ("enc", "keyEncipherment,dataEncipherment")):
    run(["openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-days", "30",
         "-subj", "/CN=Alice Demo/emailAddress=alice@example.com",
         "-addext", "keyUsage=critical," + usage,
         "-keyout", f"{key_dir}/{role}.key.pem", "-out", f"{key_dir}/{role}.crt.pem"])
    run(["openssl", "x509", "-in", f"{key_dir}/{role}.crt.pem", "-outform", "DER",
         "-out", f"{key_dir}/{role}.crt.der"])

files = os.path.join(work, "files")
write(f"{files}/doc.txt", b"The parties agree.\n")
write(f"{files}/m1.txt", b"one")
write(f"{files}/m2.txt", b"two")
for name, data in (("a.txt", b"alpha"), ("B.txt", b"beta"), ("sub/c.txt", b"gamma"),
                   ("b_dir/d.txt", b"")):
    write(f"{files}/tree/{name}", data)
write(f"{files}/foreign.txt", b"Signed on Linux.\n")
cms_sign(file_record(f"{files}/foreign.txt", b"Linux"), f"{files}/foreign.txt.sig")
for name, data in (("x.txt", b"x"), ("Y/z.txt", b"z"), ("y.txt", b"y")):
    write(f"{files}/foreign_tree/{name}", data)
cms_sign(tree_record(f"{files}/foreign_tree", b"Linux"), f"{files}/foreign_tree/dir.sig")

server = http.server.HTTPServer(("127.0.0.1", 0), Xkms)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/xkms/validate?x=1"

# The loopback service is reached directly, whatever proxy the machine's
# environment names (Wine's WinINet reads http_proxy).
env = {k: v for k, v in os.environ.items()
       if k not in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY")}
env["WINEPATH"] = windows(module_dir)
host = subprocess.run(["wine", exe, windows(files)] +
                      [windows(f"{key_dir}/{n}") for n in
                       ("sign.crt.der", "sign.key.pem", "enc.crt.der", "enc.key.pem")] + [url],
                      env=env, capture_output=True, text=True, timeout=300)
print(host.stdout, end="")
print(host.stderr, end="", file=sys.stderr)
server.shutdown()
check("the host ran every call as expected", host.returncode == 0, f"exit {host.returncode}")

check("one XKMS request", len(Xkms.requests) == 1, str(len(Xkms.requests)))
if Xkms.requests:
    version, headers, body = Xkms.requests[0]
    cert_b64 = body[body.find(b"<ds:X509Certificate>") + 20:body.find(b"</ds:X509Certificate>")]
    check("XKMS: HTTP/1.0", version == "HTTP/1.0", version)
    check("XKMS: the user agent", headers.get("User-Agent") == "ICCertificate", str(headers))
    check("XKMS: 329 bytes and the certificate", len(body) == 329 + len(cert_b64), str(len(body)))
    check("XKMS: no content type", "Content-Type" not in headers, str(headers))

if host.returncode == 0:
    check("the file's signature opens with openssl cms",
          cms_content(f"{files}/doc.txt.sig") == file_record(f"{files}/doc.txt", b"Alice"))
    check("the tree's signature opens with openssl cms and lists the tree in walk order",
          cms_content(f"{files}/tree/dir.sig") == tree_record(f"{files}/tree", b"Alice"))
    inner = run(["openssl", "cms", "-verify", "-inform", "DER", "-noverify", "-binary",
                 "-in", f"{files}/exchange.der"])
    plain = run(["openssl", "cms", "-decrypt", "-inform", "DER", "-recip",
                 f"{key_dir}/enc.crt.pem", "-inkey", f"{key_dir}/enc.key.pem"], input=inner)
    check("the exchange structure opens with openssl cms", plain == b"data for the exchange")
    docseal = os.path.join(linux_build, "tools", "docseal") if linux_build else ""
    if docseal and os.path.exists(docseal):
        for target in ("doc.txt", "tree"):
            rc = subprocess.run([docseal, "verify", "--ca", f"{key_dir}/sign.crt.pem",
                                 f"{files}/{target}"], capture_output=True).returncode
            check(f"the Linux build verifies {target}", rc == 0, f"exit {rc}")

with open(example_source) as f:
    example_text = f.read()
with open(readme) as f:
    check("the README shows the example as it is built", example_text in f.read())
write(f"{files}/example.txt", b"Signed by the README's example.\n")
example = subprocess.run(["wine", example_exe, "123456", windows(f"{files}/example.txt")],
                         env=dict(env, VORPIN_EXAMPLE_KEYS=windows(key_dir)),
                         capture_output=True, text=True, timeout=120)
check("the README's example signs and verifies",
      example.returncode == 0 and 'Verify: 0, signer "Alice Demo"' in example.stdout,
      example.stdout + example.stderr)

print("all checks passed" if not failures else f"{len(failures)} checks failed")
sys.exit(1 if failures else 0)
