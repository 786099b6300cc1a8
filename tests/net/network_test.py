"""Fetches from servers on loopback. usage: network_test.py <crvctl> <source folder>"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from network_case import CRVCTL, CA_DN, ENV, KEYS, NetworkCase, SOURCE
from servers import Scripted, free_port, openssl, proxy


class Network(NetworkCase):
    # What comes, and by which road

    def test_the_same_list_by_every_road(self):
        self.tls.routes = self.web.routes
        places = pathlib.Path("lista z odstępem.crl")
        places.write_bytes(self.crl)
        for row in (("HTTP", self.web.port, "http", {}), ("HTTPS", self.tls.port, "http", {"tls": "yes"}),
                    ("LDAP", self.ldap, "ldap", {"path": "/"}), ("START", self.ldap, "ldap", {"path": "/" + CA_DN, "tls": "starttls"}),
                    ("LDAPS", self.ldaps, "ldap", {"path": "", "tls": "yes"}), ("FTP", self.ftp, "ftp", {"path": "/ca.crl"}),
                    ("FILE", 0, "file", {"path": str(places.resolve())})):
            with self.subTest(row[0]):
                self.drop_crls()
                self.assertEqual(self.stored(), [])
                self.add(*row[:3], **row[3])
                self.assertEqual([(item["verdict"], item["server"]) for item in self.refresh()], [("CRV_OK", row[0])])
                self.assertEqual(self.stored(), [self.crl])
                self.assertEqual(self.refresh(0, "--due"), [])
                self.ctl("server", "remove", row[0], "--yes")
        self.add("NAME", self.tls.port, tls="yes")
        self.ctl("trust", "remove", "--subject", "pokazowy", *KEYS, "--yes")

    def test_a_proxy_is_used_where_it_should_be(self):
        name = os.uname().nodename
        outer = Scripted("0.0.0.0")
        self.addCleanup(outer.close)
        outer.routes = self.web.routes
        log = self.home + "/proxy.log"
        port = proxy(type(self), log, 'BasicAuth jan tajne')
        pathlib.Path("proxy-password").write_text("tajne\n")
        os.chmod("proxy-password", 0o600)
        self.ctl("proxy", "set", "--address", "127.0.0.1", "--port", str(port), "--user", "jan", "--proxy-password-file", "proxy-password")
        self.add("OUTER", outer.port, host=name)
        self.refresh()
        self.assertIn(f"{name}:{outer.port}", pathlib.Path(log).read_text())
        self.ctl("proxy", "set", "--system")
        self.env.update(http_proxy=f"http://jan:tajne@127.0.0.1:{port}", no_proxy=name)
        before = pathlib.Path(log).read_text()
        self.refresh()
        self.assertEqual(pathlib.Path(log).read_text(), before)

    def test_the_next_server_is_asked_and_switches_hold(self):
        self.add("DEAD", free_port())
        self.add("GOOD", self.web.port)
        started = time.monotonic()
        self.assertEqual(self.refresh()[0]["server"], "GOOD")
        self.assertLess(time.monotonic() - started, 2)
        self.ctl("setting", "set", "no-net", "1", *KEYS)
        traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=socket,execve", "-o", "trace", CRVCTL, "crl", "refresh", *KEYS],
                                env={**self.env, "ASAN_OPTIONS": "detect_leaks=0"}, capture_output=True)  # which does not go with strace
        self.assertEqual(traced.returncode, 8)
        trace = pathlib.Path("trace").read_text()
        self.assertNotIn("socket(", trace)
        self.assertNotIn("crvfetch", trace)

    # What must not come

    def test_answers_that_misbehave_are_told_apart(self):
        def endless(handler, _):
            handler.send_response(200)
            handler.end_headers()
            for _ in range(1 << 16):
                handler.wfile.write(bytes(1 << 16))

        def cut(handler, _):
            handler.send_response(200)
            handler.send_header("Content-Length", "1000000")
            handler.end_headers()
            handler.wfile.write(self.crl)

        def to(place):
            return lambda handler, _: handler.give(b"", status=302, Location=place)

        other = Scripted()
        self.addCleanup(other.close)
        other.routes = self.web.routes
        foreign = Scripted(certificate=self.self_signed())
        self.addCleanup(foreign.close)
        foreign.routes = self.tls.routes = dict(self.web.routes)
        self.tls.routes["/plain"] = to(f"http://127.0.0.1:{self.web.port}/crl")
        forged = bytearray(self.crl)
        forged[-1] ^= 1
        self.web.routes.update({
            "/endless": endless, "/cut": cut, "/none": lambda h, _: h.give(b"no list"), "/forged": lambda h, _: h.give(bytes(forged)),
            "/file": to("file:///etc/passwd"), "/ftp": to(f"ftp://127.0.0.1:{self.ftp}/ca.crl"), "/inner": to(f"http://127.0.0.1:{other.port}/crl"),
            "/inner2": to(f"http://[::ffff:127.0.0.1]:{other.port}/crl"), "/gone": lambda h, _: h.give(b"", status=500),
            "/hop3": to("/hop2"), "/hop2": to("/hop1"), "/hop1": to("/hop0"), "/hop0": to("/crl")})
        self.drop_crls()
        for path, code, reason in (("/endless", "ECRV_TCP_PROT", "longer than the limit"), ("/cut", "ECRV_TCP_CLOSED", ""),
                                   ("/none", "ECRV_TCP_PROT", "no CRL"), ("/missing", "ECRV_SRV_NO_CRL", "404"),
                                   ("/gone", "ECRV_TCP_PROT", "500"), ("/forged", "ECRV_CRL_INV_SIGN", ""),
                                   ("/file", "ECRV_TCP_PROT", "http and https only"), ("/ftp", "ECRV_TCP_PROT", "http and https only"),
                                   ("/inner", "ECRV_TCP_PROT", "own net"), ("/inner2", "ECRV_TCP_PROT", "own net"),
                                   ("/hop3", "ECRV_TCP_PROT", "too many")):
            with self.subTest(path):
                self.add("S", self.web.port, path=path)
                verdict = self.verdict()
                self.assertEqual(verdict[0], code, verdict)
                self.assertIn(reason, verdict[1])
                self.ctl("server", "remove", "S", "--yes")
                self.assertEqual(self.stored(), [])
        self.assertEqual(other.seen, [])
        for port, path in ((self.tls.port, "/plain"), (foreign.port, "/crl")):
            self.web.seen.clear()
            self.add("S", port, path=path, tls="yes")
            self.assertEqual(self.verdict()[0], "ECRV_TCP_PROT")
            self.assertEqual((self.web.seen, self.stored()), ([], []))
            self.ctl("server", "remove", "S", "--yes")
        self.ctl("server", "allow", f"127.0.0.1:{other.port}")
        self.add("S", self.web.port, path="/inner")
        self.assertEqual(self.refresh()[0]["verdict"], "CRV_OK")
        self.assertEqual(other.paths(), ["/crl"])

    def test_an_older_list_changes_nothing(self):
        old = self.crl
        subprocess.run([str(SOURCE / "examples/demo-ca/demo-ca"), "revoke", "ca", "moj.crt"], env=self.env, check=True, capture_output=True)
        openssl("ca", "-batch", "-config", "ca/ca.cnf", "-gencrl", "-crl_lastupdate", "20300101000000Z", "-out", "later.pem")
        self.add("S", self.web.port)
        new = self.crl = pathlib.Path("ca/ca.crl").read_bytes()
        time.sleep(1.1)
        self.refresh()
        self.assertEqual(self.stored(), [new])
        self.crl = old
        self.assertEqual(self.verdict()[0], "ECRV_OLD_CRL")  # by its number, whatever the second it was made in
        self.assertEqual(self.stored(), [new])
        self.crl = openssl("crl", "-in", "later.pem", "-outform", "DER")
        self.assertEqual(self.verdict()[0], "ECRV_CRL_NOT_VALID_YET")

    def test_a_stop_and_a_killed_helper_leave_nothing_behind(self):
        hold = threading.Event()
        self.addCleanup(hold.set)
        self.web.routes["/slow"] = lambda handler, _: hold.wait(20)
        self.add("S", self.web.port, path="/slow")
        for whom in ("crvctl", "crvfetch"):
            self.drop_crls()
            self.web.seen.clear()
            running = subprocess.Popen([CRVCTL, "--json", "crl", "refresh", *KEYS], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            helper = self.helper_of(running.pid)
            status = pathlib.Path(f"/proc/{helper}/status").read_text()
            self.assertRegex(status, r"NoNewPrivs:\s+1\n")
            self.assertRegex(status, r"Seccomp:\s+2\n")
            limits = pathlib.Path(f"/proc/{helper}/limits").read_text()
            self.assertRegex(limits, r"Max open files\s+32 ")
            if os.geteuid() == 0:  # others may not look
                self.assertNotIn(b"HOME=", pathlib.Path(f"/proc/{helper}/environ").read_bytes())
                self.assertLessEqual({os.readlink(fd).split(":")[0] for fd in pathlib.Path(f"/proc/{helper}/fd").iterdir()},
                                     {"pipe", "socket", "/dev/null", "anon_inode"})
            os.kill(running.pid if whom == "crvctl" else helper, signal.SIGTERM if whom == "crvctl" else signal.SIGKILL)
            started = time.monotonic()
            out = running.communicate(timeout=10)[0]
            self.assertLess(time.monotonic() - started, 0.5)
            self.assertFalse(os.path.exists(f"/proc/{helper}/exe"))
            self.assertEqual(self.stored(), [])
            if whom == "crvfetch":
                self.assertIn("ECRV_TCP_CLOSED", out.decode())

    # What certificates name

    def test_addresses_in_certificates_are_asked_within_limits_only(self):
        self.ctl("setting", "set", "auto-crl-crt-download", "1", *KEYS)
        self.drop_crls()
        verify = ("cert", "verify", "points.pem", "--revocation", "required", *KEYS)
        self.ctl(*verify, status=1)
        self.assertEqual(self.web.seen, [], "an address of the own net was asked")
        self.ctl("server", "allow", f"127.0.0.1:{self.web.port}")
        self.ctl(*verify, "--offline", status=1)
        self.assertEqual(self.web.seen, [])
        self.ctl(*verify, status=1)
        self.assertLessEqual(len([path for path in self.web.paths() if "point" in path]), 4)
        self.web.routes["/point2"] = self.web.routes["/crl"]
        step = self.ctl(*verify)["items"][0]
        self.assertEqual((step["status"], step["statusSource"]), ("good", "crl"))
        self.assertEqual(self.stored(), [self.crl])

    def test_ocsp_comes_before_the_list_and_is_kept(self):
        index = pathlib.Path("ca/index.txt")
        certificate = openssl("x509", "-in", "server.pem", "-noout", "-serial", "-enddate").decode()
        serial = certificate.split("\n")[0].split("=")[1]
        route = lambda: self.answers.ocsp(str(index.resolve()), self.road + "/ca/ca.pem", self.road + "/ca/ca.pem", self.road + "/ca/ca.key")
        self.add("O", self.web.port, use="ocsp", path="/ocsp")
        verify = ("cert", "verify", "server.pem", "--revocation", "required", *KEYS)
        self.drop_crls()
        self.ctl(*verify, status=1)
        for letter, expected, status in (("V", "good", 0), ("R", "revoked", 1)):
            shutil.rmtree("db/DROGA/ocsp", ignore_errors=True)
            revoked = "261001000000Z,keyCompromise" if letter == "R" else ""
            index.write_text(f"{letter}\t301231235959Z\t{revoked}\t{serial}\tunknown\t/CN=server\n")
            self.web.routes["/ocsp"] = route()
            step = self.ctl(*verify, status=status)["items"][0]
            self.assertEqual((step["status"], step["statusSource"]), (expected, "ocsp"), step)
            asked = len(self.web.seen)
            step = self.ctl(*verify, "--offline", status=status)["items"][0]
            self.assertEqual((step["status"], len(self.web.seen)), (expected, asked))
        self.assertEqual(self.ctl("server", "test", "O", *KEYS)["items"][0]["verdict"], "CRV_OK")
        kept = next(pathlib.Path("db/DROGA/ocsp").iterdir())
        damaged = bytearray(kept.read_bytes())
        damaged[60] ^= 1
        kept.write_bytes(damaged)
        self.assertEqual(self.ctl(*verify, "--offline", status=1)["items"][0]["status"], "unknown")


    def test_people_are_found_by_just_their_names(self):
        self.add("L", self.ldap, "ldap", "certificates", path="/OU=Pokaz,O=Corvane,C=PL")
        for words, expected in ((("--name", "Jan (*\\) Kowalski"), ["p0"]), (("--email", "p1@firma.pl"), ["p1"])):
            found = self.ctl("cert", "fetch", *words, "--der", *KEYS)["items"]
            self.assertEqual([item["der"] for item in found], [self.der(name + ".pem") for name in expected])
        for name in ("Jan*", "*", "*)(cn=*", "Jan Inny)(|(cn=*"):
            self.ctl("cert", "fetch", "--name", name, *KEYS, status=8)
        self.assertEqual(self.ctl("server", "test", "L", *KEYS)["items"][0]["verdict"], "CRV_OK")

    def test_time_stamps(self):
        kept = []
        self.web.routes["/ts"] = self.stamp
        self.add("T", self.web.port, use="time-stamp", path="/ts")
        item = self.ctl("server", "test", "T", *KEYS)["items"][0]
        self.assertEqual((item["verdict"], item["accuracy"]), ("CRV_OK", 1_500_000))
        self.assertLess(abs(item["clockAhead"]), 3)
        self.web.routes["/ts"] = self.answers.stamp(self.road + "/ts.cnf", lambda octets: kept.append(octets) or octets)
        self.ctl("server", "test", "T", *KEYS)
        flipped = lambda octets: octets[:-7] + bytes([octets[-7] ^ 1]) + octets[-6:]
        for change, code in ((lambda _: kept[0], "ECRV_TS_VERIF"), (flipped, "ECRV_TS_VERIF"), (lambda _: b"0", "ECRV_TCP_PROT"),
                             (lambda _: bytes.fromhex("300730050201020303020520")[:12], "ECRV_TCP_PROT"),
                             (lambda _: bytes.fromhex("3009300702010203020520"), "ECRV_TS_REJECTED")):
            self.web.routes["/ts"] = self.answers.stamp(self.road + "/ts.cnf", change)
            self.assertEqual(self.ctl("server", "test", "T", *KEYS, status=8)["items"][0]["verdict"], code)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=1)
