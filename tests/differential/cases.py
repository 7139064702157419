"""Seeded generator of HTTP/1.1 responses to a GET, and of URLs and
redirect targets for the requests the client sends.

A response is built from pieces, each a pair (wire bytes, strict bytes):
the strict bytes are what a strict sender would have written where the
wire bytes use a form that an RFC lets a recipient accept (a bare LF line
end, an obsolete fold, a bare CR or another control byte in a value, an
empty list member). Hostile pieces have no such twin: they are the same
in both. A random byte inserted anywhere makes the strict twin unknown.
"""

import random

CRLF = b"\r\n"


class Response:
    def __init__(self, kind):
        self.kind = kind  # the class of the case, for the report
        self.wire = []
        self.strict = []
        self.strict_only = False  # a chunk size is off: strict line ends only from here
        self.data = []  # which pieces are data framed by a length

    def add(self, wire, strict=None, data=False):
        strict = wire if strict is None else strict
        if self.wire and not self.data[-1] and self.wire[-1].endswith(b"\r") and wire.startswith(b"\n"):
            # A CR then an LF is a CR LF to every reader, whatever piece
            # each came from: a bare CR line end becomes a CR LF (what
            # follows it starts where every reader expects), and a bare LF
            # after a CR is no bare LF.
            if self.wire[-1] == b"\r" and self.strict[-1] == b" ":
                self.wire[-1] = self.strict[-1] = b"\r\n"
            elif wire == b"\n" and strict == b"\r\n":
                strict = b"\n"
        self.wire.append(wire)
        self.strict.append(strict)
        self.data.append(data)

    def bytes(self):
        return b"".join(self.wire)

    def strict_bytes(self):
        return b"".join(self.strict)


def line_end(rng, r, lenient=True):
    roll = rng.random()
    if r.strict_only:
        roll = 1.0
    if roll < 0.08 and lenient:
        r.add(b"\n", CRLF)  # RFC 9112 2.2: a recipient MAY take a bare LF
    elif roll < 0.10:
        r.add(b"\r", b" ")  # a bare CR: RFC 9112 2.2 lets a recipient take it for SP
    elif roll < 0.11:
        r.add(b"\r\r\n", b" \r\n")
    else:
        r.add(CRLF)


def status_line(rng, r, status):
    version = rng.choice([b"HTTP/1.1", b"HTTP/1.1", b"HTTP/1.1", b"HTTP/1.0"])
    reason = rng.choice([b" OK", b" Some Reason", b"", b" ", b" \xe9t\xe9", b" a\tb", b" x:y"])
    roll = rng.random()
    if roll < 0.04:
        r.add(rng.choice([b"HTTP/1.1  200 OK", b"HTTP/1.1 200OK", b"HTTP/1.1 2000 OK", b"HTTP/2 200 OK",
                          b"http/1.1 200 OK", b"HTTP/1.1 20 OK", b" HTTP/1.1 200 OK", b"HTTP/1.1\t200 OK",
                          b"HTTP/1.2 200 OK", b"HTTP/1.1 200 O\x00K", b"HTTP/1.1 -20 OK", b"HTTP/01.1 200 OK"]))
    elif roll < 0.06:
        r.add(version + b" %d" % status + b" O", version + b" %d" % status + b" O")
        r.add(b"\r", b" ")  # a bare CR in the reason: RFC 9112 2.2 allows SP for it
        r.add(b"K")
    else:
        r.add(version + b" %d" % status + reason)
    line_end(rng, r)
    return version


TOKEN_NAMES = [b"X-A", b"Server", b"Date", b"!#$%&'*+-.^_`|~09", b"x", b"Set-Cookie", b"Location", b"Vary"]
BAD_NAMES = [b"X A", b"(x)", b'"x"', b"", b"\x00X", b"X\x00", b"X\x7f", b"X@Y", b"X/Y", b"X{", b"\xe9",
             b"Transfer-Encoding\x00", b"\x00Transfer-Encoding", b"Content-Length\x00", b"X ", b"X\t",
             b"Transfer-Encoding "]


def other_field(rng, r):
    roll = rng.random()
    if roll < 0.08:
        r.add(rng.choice(BAD_NAMES) + b": 1")  # no field: every strict reader refuses it
    elif roll < 0.11:
        r.add(rng.choice([b"no colon here", b"X-No-Colon", b"X-No-Colon ", b"/"]))
    elif roll < 0.16:
        value = rng.choice([b"a\x00b", b"\x00", b"a\x00"])
        r.add(rng.choice(TOKEN_NAMES) + b": " + value)
    elif roll < 0.22:
        # Control bytes but NUL, CR and LF: RFC 9110 5.5 lets a recipient keep them.
        ctl = bytes([rng.choice([1, 7, 8, 11, 12, 27, 31, 127])])
        r.add(b"X-C: a" + ctl + b"b", b"X-C: axb")
    elif roll < 0.26:
        r.add(b"X-R: a", b"X-R: a")
        r.add(b"\r", b" ")  # a bare CR in a value: SP (RFC 9112 2.2)
        r.add(b"b")
    elif roll < 0.32:
        # An obsolete fold: RFC 9112 5.2 lets a user agent replace it with SP.
        r.add(b"X-F: a", b"X-F: a")
        r.add(rng.choice([b"\r\n ", b"\r\n\t", b"\r\n  \t"]), b" ")
        r.add(b"b")
    else:
        value = rng.choice([b"1", b"", b"a b", b" padded \t", b"\xe9\xff", b"x;q=1, y", b"\"quoted\""])
        r.add(rng.choice(TOKEN_NAMES) + b":" + rng.choice([b" ", b"", b"\t", b"  "]) + value)
    line_end(rng, r)


def connection_field(rng, r):
    value = rng.choice([b"close", b"Close", b"keep-alive", b"Keep-Alive", b"close, x", b"x,close", b"upgrade",
                        b"clo se", b"close\x00", b"x"])
    if rng.random() < 0.15:
        r.add(b"Connection: , " + value, b"Connection: " + value)  # an empty member (RFC 9110 5.6.1)
    else:
        r.add(b"Connection: " + value)
    line_end(rng, r)


def random_body(rng):
    return bytes(rng.choice(b"abc\r\n0\x00\xff;") for _ in range(rng.randint(0, 12)))


def length_framing(rng, r, body):
    n = len(body)
    roll = rng.random()
    if roll < 0.7:
        values = [b"%d" % n]
    elif roll < 0.8:
        # One decimal value repeated: RFC 9110 8.6 lets a recipient take it once.
        r.add(rng.choice([b"Content-Length: %d, %d" % (n, n), b"Content-Length: %d,%d" % (n, n)]),
              b"Content-Length: %d" % n)
        line_end(rng, r)
        if rng.random() < 0.5:
            r.add(b"Content-Length: %d\r\n" % n)
        return
    else:
        values = [rng.choice([b"+%d" % n, b"0%d" % n, b"%d, 0%d" % (n, n), b"%d, %d" % (n, n + 1),
                              b"%d %d" % (n, n), b"0x%x" % n, b"-%d" % n, b"", b"%d\x0b" % n,
                              b"99999999999999999999", b"%d," % n, b" %d " % n])]
        if rng.random() < 0.3:
            values.append(rng.choice([b"%d" % n, b"%d" % (n + 1)]))  # a second field
    for value in values:
        r.add(b"Content-Length: " + value)
        line_end(rng, r)


TE_VALUES = [b"chunked", b"Chunked", b"CHUNKED", b" chunked ", b"gzip, chunked", b"chunked, gzip",
             b"chunked, chunked", b"identity", b"x-chunked", b"chunked;q=1", b"chunked\x00", b"\"chunked\""]


def size_line(rng, r, size, last):
    digits = b"%x" % size
    roll = rng.random()
    if roll < 0.04:
        digits = digits.upper() if rng.random() < 0.5 else b"000" + digits
    elif roll < 0.07:
        r.add(rng.choice([b"0x" + digits, b" " + digits, b"+" + digits, b"-" + digits, b"", b"ffffffffff",
                          digits + b" ", digits + b"g"]))
        line_end(rng, r, lenient=False)
        return
    r.add(digits)
    roll = rng.random()
    if roll < 0.07:
        r.add(rng.choice([b";a", b";a=b", b';a="q;\\"x"', b";a;b=c"]))
    elif roll < 0.10:
        # Bad white space: RFC 9110 5.6.3 has a recipient parse and remove it.
        wire, strict = rng.choice([(b" ;a", b";a"), (b"; a = b", b";a=b"), (b"\t; a=b ", b";a=b")])
        r.add(wire, strict)
    elif roll < 0.16:
        r.add(rng.choice([b";", b"; ", b";a b", b';a="open', b";a=", b";\x00", b";a\x00", b";\xe9", b";(",
                          b";\nX", b";a\rb"]))
    line_end(rng, r)


def chunked_framing(rng, r, body):
    value = rng.choice(TE_VALUES) if rng.random() < 0.2 else b"chunked"
    if rng.random() < 0.1:
        r.add(b"Transfer-Encoding: ,chunked", b"Transfer-Encoding: chunked")  # an empty member
    else:
        r.add(b"Transfer-Encoding: " + value)
    line_end(rng, r)
    if rng.random() < 0.1:
        r.add(b"Content-Length: %d" % len(body))
        line_end(rng, r)
    return body


def chunked_body(rng, r, body):
    pieces = []
    while body:
        n = rng.randint(1, len(body))
        pieces.append(body[:n])
        body = body[n:]
    for piece in pieces:
        size = len(piece)
        if rng.random() < 0.03:
            # Off by one short or two long: every reader fails it at the
            # same byte (one long would take the CR of a CR LF as data).
            # Its data holds no CR or LF, which a reader could take for
            # a line end once the size is off.
            size += rng.choice([-1, 2])
            piece = piece.replace(b"\r", b"z").replace(b"\n", b"z")
            r.strict_only = True
        size_line(rng, r, size, False)
        r.add(piece, data=True)
        line_end(rng, r)
    size_line(rng, r, 0, True)
    roll = rng.random()
    if roll < 0.15:
        r.add(b"X-T: 1")
        line_end(rng, r)
    elif roll < 0.20:
        r.add(rng.choice([b"bad trailer", b"X T: 1", b": 1", b"X: a\x00"]))
        line_end(rng, r)
    elif roll < 0.23:
        r.add(b"X-T: a", b"X-T: a")
        r.add(b"\r\n b", b" ")
        r.add(b"")
        line_end(rng, r)
    line_end(rng, r)


def interim(rng, r):
    r.add(rng.choice([b"HTTP/1.1 100 Continue", b"HTTP/1.1 103 Early Hints\r\nLink: </x>", b"HTTP/1.1 102 P"]))
    line_end(rng, r)
    line_end(rng, r)


def response(rng):
    """One response case: (kind, wire bytes, strict bytes or None)."""
    status = rng.choice([200, 200, 200, 201, 204, 206, 301, 304, 400, 404, 500, 299, 199 + 1])
    framing = rng.choice(["length", "length", "chunked", "chunked", "close"])
    r = Response(framing)
    if rng.random() < 0.08:
        r.kind += "+interim"
        interim(rng, r)
    if rng.random() < 0.01:
        r.kind += "+101"
        r.add(b"HTTP/1.1 101 Switching Protocols\r\n\r\n")
    status_line(rng, r, status)
    body = random_body(rng)
    fields = [lambda: other_field(rng, r) for _ in range(rng.randint(0, 3))]
    if rng.random() < 0.3:
        fields.append(lambda: connection_field(rng, r))
    if framing == "length":
        fields.append(lambda: length_framing(rng, r, body))
    elif framing == "chunked":
        fields.append(lambda: chunked_framing(rng, r, body))
    rng.shuffle(fields)
    for field in fields:
        field()
    line_end(rng, r)
    if status in (204, 304):
        body = b""
    if framing == "chunked" and status not in (204, 304):
        chunked_body(rng, r, body)
    else:
        r.add(body, data=True)
    roll = rng.random()
    if roll < 0.06:
        r.kind += "+after"
        r.add(rng.choice([b"X", b"\r\n", b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"]))
    wire = r.bytes()
    strict = r.strict_bytes()
    if wire != strict or r.strict_only:
        return r.kind, wire, strict
    # A strict response cut short or with one byte more: a bare CR or LF
    # so added has the twin an RFC allows for it.
    if roll > 0.94 and len(wire) > 1:
        # Early close: the peer's bytes end before the response does.
        cut = rng.randint(1, len(wire) - 1)
        return r.kind + "+cut", wire[:cut], None
    if 0.88 < roll <= 0.94:
        at = rng.randint(0, len(wire))
        byte = bytes([rng.choice([0, 13, 10, 32, 9, 58, 59, 0x80, 0xFF, 0x7F])])
        twin = {b"\r": b" ", b"\n": b"\r\n"}.get(byte, byte)
        before = wire[:at]
        if before.endswith(b"\r") and wire[at:].startswith(b"\n") and byte != b"\n":
            before = before[:-1] + b" "  # the CR of a CR LF so parted is a bare CR
        return r.kind + "+byte", wire[:at] + byte + wire[at:], before + twin + wire[at:]
    return r.kind, wire, strict


HOSTS = ["127.0.0.1", "example.com", "h", "[::1]", "[2001:db8::1]", "a-b.c_d"]
PATHS = ["/", "/a/b", "/a b", "/caf\u00e9", "/a%2fb", "/a?x=1&y=2", "/?q=a b", "/p#frag", "/a/../b",
         "/\"<>\\^`{|}", "/a\tb", "/a\r\nX: 1", "/%zz", "/a?x=\u20ac", "/a@b", ""]


def url(rng):
    port = rng.choice(["", ":80", ":8080", ":1", ":65535"])
    return "http://" + rng.choice(HOSTS) + port + rng.choice(PATHS)


LOCATIONS = [b"/next", b"next", b"../x", b"//other.example/x", b"http://other.example:81/x?y", b"?q=1",
             b"/a b", b"/a\rb", b"/a\r\n X: 1", b"/a\x00b", b"/\x01\x7f", b"/caf\xe9", b"/\xc3\xa9?q=\xe2\x82\xac",
             b"http://u:p@h/x", b"http://127.0.0.2:8080\\@127.0.0.1/x", b"//u@h/", b"http://h\\x/y",
             b"http://[::1]:8080/x", b"http://[evil]/", b"HTTP://H/X#f", b"/x#a b", b"http:x", b"/%2e%2e/x",
             b"/a\"<>\\^`{|}", b"http://h:0/", b"http://h:99999/", b"  /trim  ", b"/" + b"x" * 1500, b""]


def request(rng):
    """One request case: (mode, url text, location bytes)."""
    mode = rng.choice(["direct", "proxy", "connect", "redirect", "redirect"])
    location = rng.choice(LOCATIONS)
    if rng.random() < 0.2:
        location += bytes([rng.choice([0, 9, 10, 13, 32, 0x80, 0xFF, ord("%"), ord("#"), ord("@")])])
    return mode, url(rng), location


def generate(seed, count):
    rng = random.Random(seed)
    responses = [response(rng) for _ in range(count)]
    requests = [request(rng) for _ in range(max(count // 5, 1))]
    return responses, requests
