#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small real inputs, a few per target, in each
target's input form (see the comment at the top of each target). The frames, replies and byte
messages are the ones the tests use as golden bytes, or what the box and the phone send.

    python3 fuzz/make_corpus.py        # rewrites fuzz/*/corpus/<target>/

The output is kept in the tree; run this again after changing a target's input form.
"""
import json
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def be32(*words):
    return b"".join(struct.pack(">I", w & 0xFFFFFFFF) for w in words)


def le32(*words):
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)


def le16(n):
    return struct.pack("<H", n)


def js(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def record(kind, selector, data):
    """[kind] [selector] [length, 16-bit little-endian] [data]"""
    return bytes([kind, selector]) + le16(len(data)) + data


def write(folder, target, seeds):
    out = os.path.join(HERE, folder, "corpus", target)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


# ---------------------------------------------------------------- shared pieces

ROUTER = {"ssid": "Home", "mac": "aa:bb:cc:dd:ee:01", "security": 2, "IsConfig": 1, "level": -40}
OPEN_ROUTER = {"ssid": "Cafe", "mac": "aa:bb:cc:dd:ee:02", "security": 0, "IsConfig": 0, "level": -70}
DEVICE_INFO = {"ret": 0, "retInfo": "", "brand": "quendle", "product": "kavrin", "model": "KR4T0",
               "external_storage": " 8.00 GB", "external_available_storage": "5.12 GB ",
               "androidVersion": "4.4.2", "systemVersion": "10151200", "serial": "QD0000000001"}

# A control frame (magic, version, length, what, argument1, argument2, records), written by hand.
def text_record(key, value, kind=1):
    key, value = key.encode(), value if isinstance(value, bytes) else value.encode()
    return be32(kind, len(key)) + key + be32(len(value)) + value


def control_frame(what, argument1, argument2, records):
    body = b"".join(records)
    return be32(0x12345678, 0x00010000, 12 + len(body), what, argument1, argument2) + body


# The connection response byte message (log-in module), as in the byte-message tests.
CONNECTION_RESPONSE = (be32(0, 0, 0x277F, 0x22, 1, 0, 1) + be32(4) + b"Home" + be32(3) + b"bob" +
                       be32(9) + b"127.0.0.1")
CONNECTION_RESPONSE_EMPTY = be32(0, 0, 0x277F, 0x18, 0, 1, 0, 0, 0, 0)

# ---------------------------------------------------------------- the box's replies (application)

write("box", "app_box_replies_fuzz", {
    "device_info": record(0, 0, js(DEVICE_INFO)),
    "hdmi_and_tuning": record(0, 11, js({"ret": 0, "retInfo": "1920x1080p-50", "retInt": 1})) +
                       record(0, 5, js({"ret": 0, "retInt": "true"})),
    "volume": record(0, 19, js({"ret": 0, "retInt": 15})) + record(0, 17, js({"ret": 0, "retInt": 8})),
    "failed": record(0, 0, js({"ret": 2, "retInfo": "bad parameter"})) + record(0, 11, b"not json"),
    "scan": record(0, 31, js({"ret": 0, "isEthernet": 1, "wifiApList": [dict(ROUTER, position=0)]})) +
            record(0, 31, js({"ret": 0, "isEthernet": 0, "wifiApList": []})),
    "wifi_router_list": record(1, 0, js({"deviceList": [ROUTER, OPEN_ROUTER], "currentDevice": ROUTER})),
    "wifi_join_and_state": record(1, 1, js({"wifistate": 1, "ethstate": 0, "state": 1, "device": ROUTER,
                                            "message": 0})) +
                           record(1, 2, js({"wifistate": 1, "ethstate": 1, "state": 3})) +
                           record(1, 3, js({"wifistate": 0, "ethstate": 1, "state": 2, "device": {}})),
    "other_modules_and_login": record(2, 1, b"{}") + record(3, 0, CONNECTION_RESPONSE) +
                               record(3, 0, CONNECTION_RESPONSE_EMPTY),
})

# ---------------------------------------------------------------- the simulated box's state

write("boxstate", "simcontrol_box_state_fuzz", {
    "about": record(0, 0, b"AboutAction?method=getSystemInfo") + record(0, 2, b"ClearUpAction?method=clearUp") +
             record(0, 1, b"AboutAction?method=restoreFactory"),
    "picture": record(0, 6, b"ZoomAction?method=setAutoZoom") + record(0, 7, b"ZoomAction?method=zoomOutHorizontal") +
               record(0, 13, b"ResolutionAction?method=setResolution&index=1") +
               record(0, 11, b"ResolutionAction?method=getResolution"),
    "volume": record(0, 18, b"VolumeAction?method=setVolume&volume=5") + record(0, 20, b"VolumeAction?method=upVolume") +
              record(0, 17, b"VolumeAction?method=getCurrentVolume"),
    "upgrade": record(0, 23, b"UpdateAction?method=checkUpdate") + record(0, 25, b"UpdateAction?method=startDownload") +
               record(0, 27, b"UpdateAction?method=getDownloadState") + record(0, 27, b"UpdateAction?method=getDownloadState"),
    "networks": record(0, 30, b"WifiAction?method=startScan") + record(0, 31, b"WifiAction?method=getScanResult") +
                record(0, 32, b"WifiAction?method=connectNetwork&password=secret1&position=1") +
                record(0, 33, b"WifiAction?method=forgetNetwork&position=0") +
                record(0, 34, b"WifiAction?method=modifyPairPassword&password=87654321"),
    "bluetooth": record(0, 36, b"BluetoothAction?method=openBluetooth") +
                 record(0, 40, b"BluetoothAction?method=startDiscovery") +
                 record(0, 38, b"BluetoothAction?method=getSearchDevices") +
                 record(0, 43, b"BluetoothAction?method=createBond&address=00%3A11%3A22%3A33%3A44%3A55") +
                 record(0, 47, b"BluetoothAction?method=setAlias&address=00%3A11&alias=Pad%20one"),
    "wifi_module": record(1, 0, b"") + record(1, 1, js({"ssid": "Home", "mac": "aa:bb:cc:dd:ee:01", "pwd": "x",
                                                          "security": 2})) +
                   record(1, 2, js({"mode": "iPhone8,1", "name": "phone"})) + record(1, 3, b""),
})

# ---------------------------------------------------------------- stream units

def payloads(*parts):
    return b"".join(le16(len(p)) + p if p is not None else le16(0xF000) for p in parts)


def unit(content, echo, kind):
    return content + bytes([echo, 0, 0, 0, 0, 0, 0, 0, kind, 0, 0, 0])


video = unit(bytes((i * 31 + 1) & 0xFF for i in range(1588)), 0x41, 0)
text = unit(b"hello from the box\n", 0x43, 2)
version = unit(bytes([0, 0, 0, 1, 1, 9]), 0x44, 3)
small_video = unit(bytes(range(40)), 0x42, 0)


def halves(u, cut=None):
    """A unit as its two payloads, cut in the middle or where asked."""
    cut = len(u) // 2 if cut is None else cut
    return [u[:cut], u[cut:]]


write("vdp", "pelvaro_unit_assembly_fuzz", {
    "video_1000_600": b"\x00" + payloads(video[:1000], video[1000:]),
    "debug_text_and_version": b"\x01" + payloads(text[:10], None, text[10:], version[:0], version),
    "short_and_odd": b"\x00" + payloads(b"\x01\x02", b"\x03", unit(b"\x00" * 5, 1, 0)[:9], unit(b"\x00" * 5, 1, 0)[9:]),
    # Debug lines on: the encoder's version matching, not matching and unchecked, a text line.
    "versions_with_debug": b"\x01" + payloads(*halves(unit(bytes([0, 0, 0, 1, 1, 25]), 1, 3)),
                                             *halves(unit(bytes([0, 0, 0, 2, 0, 1]), 2, 3)),
                                             *halves(unit(bytes([0, 0, 0, 0, 0, 0]), 3, 3)),
                                             *halves(text)),
    # Debug lines on: units dropped for being short, too long and misaligned video, then good ones.
    "drops_with_debug": b"\x01" + payloads(b"\x01" * 5, b"\x02" * 5,
                                          b"\x03" * 1400, b"\x04" * 1400,
                                          *halves(unit(bytes(41), 4, 0)),
                                          *halves(small_video, 0), *halves(small_video, len(small_video))),
    # More than a hundred units in one run, for the bit-rate count of the debug lines.
    "hundred_units": b"\x01" + payloads(*[p for i in range(104) for p in halves(unit(bytes([i]) * 8, i, 0))]),
})

# ---------------------------------------------------------------- the stream link's core

def link_data(sequence, burst=1, pair_previous=True, declared=100, actual=None, scale=1):
    """Step 1 of the link script: a data packet (sequence -128..127, times 1000 when scale is 0)."""
    step = bytes([1, sequence & 0xFF, 1 if scale else 0, burst, 0 if pair_previous else 1,
                  declared >> 8 & 0xFF, declared & 0xFF])
    return step + (bytes([1]) if actual is None else bytes([0, actual]))


DELIVER, ECHO = bytes([2]), lambda e: bytes([4, e])


def link_time(ms):
    return bytes([3, ms])


write("stream", "pelvaro_link_input_fuzz", {
    # Packets in order, each delivered, the ACK cycle and the echo now and then; the window wraps.
    "in_order_wrapping": b"".join(link_data(s) + DELIVER + (link_time(30) + ECHO(s) if s % 8 == 7 else b"")
                                  for s in range(0, 100)),
    # Out of order, a gap that closes, repeats, a packet a whole window ahead, deliveries behind.
    "gaps_and_repeats": b"".join(link_data(s, pair_previous=False) for s in [0, 2, 1, 5, 3, 3, 4, 70, 6]) +
                        DELIVER * 8 + link_time(250) + b"".join(link_data(s) for s in range(7, 70)) +
                        DELIVER * 70 + link_time(1),
    # Edge values: the last burst packet, the largest payload, one too large, a payload shorter than
    # declared, a negative and a far sequence; then raw datagrams and hellos from anyone.
    "edges": link_data(0, burst=0) + link_data(1, declared=1400) + link_data(2, declared=1401) +
             link_data(3, declared=600, actual=20) + link_data(-5) + link_data(9, scale=0) + DELIVER * 3 +
             bytes([0, 3]) + bytes([2, 0, 0, 0]) + bytes(20) + bytes([0, 4]) + bytes([2]) + bytes(31) +
             bytes([5, 63]) + bytes([4]) + bytes(23) + b"127.0.0.2\x00" + bytes(29) + link_time(255),
})

# ---------------------------------------------------------------- H.264 units

with open(os.path.join(HERE, "h264", "corpus", "h264_decoder_fuzz", "stream.264"), "rb") as f:
    STREAM_264 = f.read()
START = b"\x00\x00\x00\x01"
units_264 = [START + b"\x67" + bytes(range(1, 12)), START + b"\x68\xce\x3c\x80", START + b"\x65" + bytes(30)]
framed = b"".join(units_264)
write("h264", "h264_split_fuzz", {
    "stream.264": STREAM_264,
    "short.bin": START + b"\x41\xaa\x00\x00\x01\x42\x00\x00\x00\x01",
    # A frame behind its 32-bit length, as the box's TCP stream carries it, and one cut short.
    "length_prefixed": be32(len(framed)) + framed[4:],
    "length_past_the_end": be32(len(framed) + 1) + framed[4:],
    # Three-byte codes (not unit boundaries here), runs of zeros before a code, a unit too short.
    "codes_and_zeros": START + b"\x06\x00\x00\x01\x05" + bytes(6) + b"\x01\x09\x10" + START + b"\x0c" + START +
                       b"\x01\x02\x03\x04" + START,
})

# ---------------------------------------------------------------- stream acknowledgements

def ack(kind, flags, counter, first_missing, bitmap, echo=0):
    return (bytes([kind, flags, 0, 0]) + le32(counter, 30000, first_missing, 64, 123456, echo, 0, 0) +
            le32(bitmap & 0xFFFFFFFF, bitmap >> 32) + bytes(24))


write("streamsender", "sim_stream_ack_reader_fuzz", {
    "acks": b"\x03" + b"".join(le16(len(a)) + a for a in [ack(3, 32, 1, 0, 0, 7), ack(3, 1, 2, 2, 0b1011),
                                                          ack(3, 16, 3, 6, 0)]),
    "link_ack_and_short": b"\x01" + b"".join(le16(len(a)) + a for a in [ack(5, 0, 0, 0, 0), b"\x03\x00", b""]),
})

# ---------------------------------------------------------------- JSON

write("wire", "wire_json_fuzz", {
    "device_info": js(DEVICE_INFO),
    "scan": js({"ret": 0, "isEthernet": "1", "wifiApList": [ROUTER, OPEN_ROUTER]}),
    "numbers": b'[0,-1,9223372036854775807,18446744073709551615,-9223372036854775808,1.5e300,-0.0,"12abc"," -7",true,null]',
    "texts": '{"a":"\\u00e9\\ud83d\\ude00","b":"line\\nbreak","c":{"d":[[[]]]}}'.encode(),
})

# ---------------------------------------------------------------- control frames (existing targets)

data_frame = control_frame(0xFFFFFFF3, 7, 0, [text_record("data", "ab")])
setting_reply = control_frame(0xFFFFFFF3, 0, 0, [text_record("__FROM__", "127.0.0.1:SETTING"),
                                                  text_record("data", js(DEVICE_INFO), 2)])
write("control", "control_frame_reader_fuzz", {
    # first byte even: the rest is the received byte stream
    "two_frames": b"\x00" + data_frame + setting_reply,
    "garbage_and_split": b"\x02" + b"\xaa\xbb junk" + data_frame + setting_reply[:20],
    "alive": b"\x00" + control_frame(0xFFFFFFF4, 0, 0, [text_record("__TO__", "127.0.0.1:__ALIVE_TIMER__")]),
})
write("control", "control_byte_message_fuzz", {
    "connection_response": CONNECTION_RESPONSE,
    "connection_response_empty": CONNECTION_RESPONSE_EMPTY,
    "check_connection": be32(0, 0, 0x278F, 8, 5, 0),
    "wifi_reply": js({"wifistate": 1, "state": 1, "deviceList": [ROUTER], "device": ROUTER, "message": "ok"}),
})
setting_request = control_frame(0xFFFFFFF3, 18, 0, [text_record("__TO__", "127.0.0.1:SETTING"),
                                                     text_record("__FROM__", "x:SETTING"),
                                                     text_record("data", "VolumeAction?method=setVolume&volume=5", 2)])
wifi_request = control_frame(0xFFFFFFF3, 0, 0x02000100, [text_record("__TO__", "127.0.0.1:com.kavrin.connmgr"),
                                                          text_record("__FROM__", "x:com.kavrin.connmgr"),
                                                          text_record("data", js({"ssid": "Home", "pwd": "x"}), 2)])
write("simcontrol", "simcontrol_reader_fuzz", {
    "setting_request": b"\x10" + setting_request,
    "wifi_request": b"\x20" + wifi_request,
    "login_request": b"\x05" + control_frame(0xFFFFFFF3, 0, 0, [
        text_record("__FROM__", "x:LoginAndPay"),
        text_record("data", be32(0, 0, 0x2774, 0x17, 0x13) + b"0123456789ABCDEFGHI", 2)]),
})

# ---------------------------------------------------------------- link datagrams (existing target)

discovery_body = js({"serialnum": "QD0000000001", "brand": "quendle", "producer": "kavrin", "type": 3,
                     "apName": "quendle_0001", "heartaddr": 9977, "uiver": "0201"})
write("link", "link_datagram_fuzz", {
    # mode 0: the rest is the datagram
    "discovery_reply": b"\x00" + be32(0x5A5AA5A5, 1, 0, 0x00020001, len(discovery_body)) + discovery_body,
    # mode 1: the rest is a discovery reply's body
    "discovery_body": b"\x01" + discovery_body,
})

# ---------------------------------------------------------------- the simulated box's datagram readers

write("simbox", "simbox_reader_fuzz", {
    # form 2 | command << 2: a link request with the rest as its body (discover, connect, keep-alive)
    "discover": bytes([2 | 0 << 2]),
    "connect": bytes([2 | 1 << 2]) + js({"appInfor": {"id": 3}, "name": "phone"}),
    "keep_alive": bytes([2 | 2 << 2]) + js({"appInfor": {"id": 3}}),
    # form 3 | type << 2: a remote-control packet of that type; type 0 is multi-touch (two touches)
    "multi_touch": bytes([3 | 0 << 2]) + bytes([0, 1, 0, 2]) + bytes(6) + bytes([1, 0, 10, 0, 20, 0, 2, 0, 30, 0, 40, 0]),
})

# ---------------------------------------------------------------- the simulated Lumo server's pages

write("lumopages", "lumo_pages_fuzz", {
    # byte 0 picks the page (0 friends share, 1 space share, 2 and 3 check pages, 4 error page;
    # bit 7: the page stays); the rest is the query as sent
    "share": b"\x00" + "title=%E4%B8%80%E8%B5%B7&summary=s&appId=100&uploadid=2&openid=O&access_token=T".encode(),
    "share_hostile": b"\x01" + b"title=%3C%2Fscript%3E%22%5C%E2%80%A8&%FF=%C3&appId=100",
    "check": b"\x02" + b"appId=100&title=t&targeturl=http%3A%2F%2F127.0.0.1%2F",
    "check_bad_app": b"\x83" + b"appId=1%3A%2F%2Fx",
    "error": b"\x04",
})

# ---------------------------------------------------------------- foundation texts

write("foundation", "foundation_text_fuzz", {
    "percent": "%E4%BD%A0%E5%A5%BD+a%20b%ZZ".encode(),
    "numbers": b"0x1F",
    "date": b"2015-10-20 07:04:05",
    "utf8": "caf\u00e9 \U0001F600 box".encode(),
})

# ---------------------------------------------------------------- the box's messenger messages

def byte_message(identifier, payload):
    return be32(0, 0, identifier, len(payload)) + payload


def chunk(data):
    return be32(len(data)) + data


write("handoff", "handoff_readers_fuzz", {
    "share_record": byte_message(10131, be32(0) + chunk(b"http://127.0.0.1/?a&cflag=MQ&") + chunk(b"")
                                 + chunk(js({"title": "T", "des": "D"}))),
    "share_picture": byte_message(10131, be32(2) + chunk(b"") + chunk(bytes.fromhex(
        "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
        "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082")) + chunk(b"")),
    "gift": byte_message(10129, chunk(js({"mod": 3}))),
    "qr": byte_message(10125, chunk(b"1")),
    "scanner": byte_message(10114, chunk(b"0")),
    "user_info_reply": byte_message(10122, be32(1)),
})

# ---------------------------------------------------------------- ZTA analytics (replies, store, bodies)

ZTA_KEY = b"5d81c0f47b29e63a0c95d2184fa6e7b0"  # the module's report key as the endpoint knows it


def rc4(data, key=ZTA_KEY):
    s, j = list(range(256)), 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out, i, j = bytearray(), 0, 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def zta_body(text):
    """A report body as the module frames it: from 256 bytes on, the length and a gzip stream."""
    if len(text) < 256:
        return rc4(text)
    import zlib
    deflate = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, 15 + 16)
    return rc4(be32(len(text)) + deflate.compress(text) + deflate.flush())


ZTA_EVENT = js({"idx": 7, "ts": 1445324645, "si": 12345, "sv": "1.4.6", "ut": 0, "ch": "appstore", "av": "5.2",
                "mc": "if_nametoindex failure", "mid": "none", "et": 1000, "ei": "onBackground_ZQ", "kv": {},
                "ky": "QDLZQ1"})
ZTA_SESSION = js({"idx": 6, "ts": 1445324640, "si": 12345, "mc": "02:00:00:00:00:00", "mid": "none", "et": 2,
                  "ut": 0, "cfg": {"1": {"v": 3}, "2": {}}, "ky": "QDLZQ1",
                  "ev": {"pl": "Linux", "tz": "GMT", "os": 2, "sv": "1.4.6", "lg": "en", "md": "x86_64",
                         "wf": js({"ss": "Home", "bs": "Not Found"}).decode(), "cn": "WIFI"}})
ZTA_CFG = {"1": {"c": {"rs": 2, "__HIBERNATE__": "1.4.5", "__ZTA_KILL__": {"md": "iPad"},
                       "__ZTA_TEST_SPEED__": "127.0.0.1,1;;h,80"}, "v": 3, "m": "x"},
           "2": {"c": {"a": 1}, "v": 1, "m": "y"}}

write("zta", "zta_fuzz", {
    "reply": b"\x00" + js({"ret": 0, "cfg": ZTA_CFG}),
    "reply_rc4": b"\x08" + rc4(js({"ret": "0", "cfg": {"1": {"c": {"rs": 4}, "v": 9, "m": "z"}}})),
    "reply_mid": b"\x00" + js({"ret": 0, "mid": 1, "cfg": ZTA_CFG}),
    "stored_sdk": b"\x01" + js(ZTA_CFG["1"]["c"]),
    "stored_app": b"\x09" + js({"title": "x", "n": [1, 2.5, None]}),
    "stored_not_object": b"\x01" + b"[1,2]",
    "config_object": b"\x02" + js({"c": {"rs": 5}, "v": 7, "m": "d"}),
    "speed": b"\x03" + b"127.0.0.1,8080;;host;a,99999;b,0;,5;h,80/x",
    "body_plain": b"\x04" + zta_body(b"[" + ZTA_EVENT + b"]"),
    "body_gzip": b"\x0c" + zta_body(b"[" + ZTA_SESSION + b"," + ZTA_EVENT + b"]"),
    "stored_rows": b"\x05" + b"\n".join([ZTA_SESSION, ZTA_EVENT, b"", b"not json", "caf\u00e9".encode()]),
})

# ---------------------------------------------------------------- the page protocol


def page_frame(kind, fields):
    """[length of type and fields, 32-bit little-endian] [type] [fields]"""
    return le32(1 + len(fields)) + bytes([kind]) + fields


def page_text(data):
    return le32(len(data)) + data


PAGE_CONSOLE = page_frame(21, page_text(b"a line"))
PAGE_TURN_DONE = page_frame(20, b"\x01" + page_text(b"3") + page_text(b"Title") + b"\x01" +
                            page_text(b"http://127.0.0.1/next") + le32(1) + le32(5) + struct.pack("<d", 0.1) +
                            b"\x01" + le32(1) + le32(4) + b"\x00")

write("web", "web_page_protocol_fuzz", {
    "load": page_frame(1, page_text(b"http://127.0.0.1/p") +
                       page_text(b"<title>t</title><script>document.title = 'x'</script>") + page_text(b"UA/1") +
                       struct.pack("<d", 5.0) + struct.pack("<Q", 16 << 20) + b"\x01"),
    "evaluate": page_frame(2, page_text(b"document.title")),
    "fire_timers": page_frame(3, le32(2, 1, 7)),
    "storage_answer": page_frame(4, b"\x01\x01" + page_text(b"v") + struct.pack("<Q", 0) + struct.pack("<d", 0.001)),
    "turn_done": PAGE_TURN_DONE,
    "console": PAGE_CONSOLE,
    "storage_request": page_frame(22, b"\x02" + page_text(b"k") + page_text(b"v") + struct.pack("<Q", 0)),
    "a_turn_with_lines": PAGE_CONSOLE + PAGE_CONSOLE + PAGE_TURN_DONE,
})

# ---------------------------------------------------------------- pictures

def png_chunk(kind, data):
    import zlib
    return be32(len(data)) + kind + data + be32(zlib.crc32(kind + data))


def png_picture(width, height, depth=8, colour=6, extra=b"", image_data=None):
    """All-zero rows (filter byte 0), deflated."""
    import zlib
    samples = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    raw = height * (1 + (width * samples * depth + 7) // 8)
    if image_data is None:
        z = zlib.compressobj(9)
        image_data = b"".join(z.compress(bytes(min(1 << 20, raw - at))) for at in range(0, raw, 1 << 20)) + z.flush()
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", be32(width, height) + bytes([depth, colour, 0, 0, 0])) + extra +
            png_chunk(b"IDAT", image_data) + png_chunk(b"IEND", b""))


def jpeg_grey(width, height, before=b"", data_bytes=None):
    """Baseline grey, one-bit codes for DC category 0 and end of block: two bits a block."""
    dht = lambda table: b"\xff\xc4\x00\x14" + bytes([table, 1]) + bytes(15) + b"\x00"
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    data = bytes((blocks * 2 + 7) // 8 if data_bytes is None else data_bytes)
    return (b"\xff\xd8" + before + b"\xff\xdb\x00\x43\x00" + bytes([1]) * 64 +
            b"\xff\xc0\x00\x0b\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00" + dht(0x00) + dht(0x10) +
            b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" + data + b"\xff\xd9")


def gif_one_pixel(screen_w, screen_h, frame_w, frame_h):
    return (b"GIF89a" + struct.pack("<HH", screen_w, screen_h) + b"\x80\x00\x00\x00\x00\x00\xff\xff\xff" +
            b"\x2c" + struct.pack("<HHHH", 0, 0, frame_w, frame_h) + b"\x00\x02\x02\x44\x01\x00\x3b")


def text_chunk(n):
    import zlib
    return png_chunk(b"zTXt", b"k\x00\x00" + zlib.compress(b"a" * n, 9))


# Pictures tiny on disk that claim or hold far more than the decoders' limits: each must be refused
# from its header (or, for the text chunk, decode without its chunk being inflated).
write("graphics", "platform_graphics_image_source_fuzz", {
    "png_8192_grey_1bit": png_picture(8192, 8192, 1, 0),
    "png_header_over_few_bytes": png_picture(1024, 1024, image_data=b"\x78\xda\x63\x00\x00\x00\x01\x00\x01"),
    "png_16_with_text_of_7_9_mb": png_picture(16, 16, extra=text_chunk(7900000)),
    "jpeg_2048_baseline": jpeg_grey(2048, 2048),
    "jpeg_8192_after_app_segments": jpeg_grey(8192, 8192, (b"\xff\xe1\x04\x02" + b"x" * 1024) * 3, 2),
    "jpeg_8192_over_two_bytes": jpeg_grey(8192, 8192, data_bytes=2),
    "gif_screen_8192": gif_one_pixel(8192, 8192, 1, 1),
    "gif_frame_8192": gif_one_pixel(0, 0, 8192, 8192),
})
