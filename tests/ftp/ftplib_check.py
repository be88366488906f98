"""Drives the FTP server with Python's ftplib: python3 ftplib_check.py <port> <home folder>.

The server must let bob/secret in with <home folder> as his home, holding a.txt (1000 bytes of
"a"). Prints OK and exits 0 when every check holds; an assertion or ftplib error fails."""
import ftplib
import io
import os
import sys

port = int(sys.argv[1])
home = sys.argv[2]
pattern = bytes((i * 7 + i // 251) % 256 for i in range(200000))

refused = ftplib.FTP()
refused.connect("127.0.0.1", port, timeout=20)
assert refused.getwelcome() == "220 ODY Corvantis FTP Server ready.", refused.getwelcome()
try:
    refused.login("anonymous", "me@example.org")
    raise AssertionError("anonymous is off")
except ftplib.error_perm as error:
    assert str(error) == "530 Login incorrect.", error
refused.quit()

for passive in (True, False):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=20)
    assert ftp.login("bob", "secret") == "230 User bob logged in."
    ftp.set_pasv(passive)
    assert ftp.pwd() == "/"
    ftp.storbinary("STOR every.bin", io.BytesIO(pattern))
    with open(os.path.join(home, "every.bin"), "rb") as stored:
        assert stored.read() == pattern
    got = io.BytesIO()
    assert ftp.retrbinary("RETR every.bin", got.write) == "226 File sent ok"
    assert got.getvalue() == pattern
    assert ftp.size("every.bin") == len(pattern)
    got = io.BytesIO()
    ftp.retrbinary("RETR every.bin", got.write, rest=1000)
    assert got.getvalue() == pattern[1000:]
    assert ftp.storbinary("APPE every.bin", io.BytesIO(b"tail")) == "226 File received ok"
    assert ftp.size("every.bin") == len(pattern) + 4
    names = ftp.nlst()
    assert "a.txt" in names and "every.bin" in names, names
    lines = []
    ftp.dir(lines.append)
    assert any(line.startswith("-rw-rw-rw-") and line.endswith(" a.txt") for line in lines), lines
    ftp.voidcmd("MKD made")
    ftp.cwd("made")
    assert ftp.pwd() == "/made/"
    ftp.cwd("/")
    ftp.rmd("made")
    ftp.rename("every.bin", "renamed.bin")
    ftp.delete("renamed.bin")
    assert not os.path.exists(os.path.join(home, "renamed.bin"))
    ftp.cwd("..")
    assert ftp.pwd() == "/", "the home is the top"
    try:
        ftp.retrbinary("RETR ../../etc/passwd", got.write)
        raise AssertionError("a path outside the home is no file of the home")
    except ftplib.error_perm as error:
        assert str(error).startswith("501 Cannot RETR."), error

    # ABOR in the middle of a download: 426 from abort(), then the 225.
    with open(os.path.join(home, "big.bin"), "wb") as big:
        big.write(b"b" * (16 * 1024 * 1024))
    ftp.voidcmd("TYPE I")
    conn = ftp.transfercmd("RETR big.bin")
    conn.recv(1000)
    assert ftp.abort() == "426 Connection closed; ABORT requested by client."
    assert ftp.getresp() == "225 ABOR command successful."
    conn.close()
    assert ftp.sendcmd("NOOP") == "200 Ok. Parameter was ''."
    os.remove(os.path.join(home, "big.bin"))
    assert ftp.quit() == "221 Goodbye."
print("OK")
