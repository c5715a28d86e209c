#!/usr/bin/env python3
"""An independent reader of the Hyx encoding and the Obn envelope.

Written from the wire format alone: a field is a head (tag in the high four bits, type code in
the low four; a tag of 15 or more puts 0xF0|type first and the tag in the next byte) followed by
its value. Integers are big-endian two's complement; 12 is a bare zero.

Run with --sample PROGRAM --workdir DIR: runs PROGRAM DIR, which writes crash.bin, mixed.bin and
expected.json; decodes both packets, prints every field value, and exits non-zero when a value
differs from expected.json.
"""

import argparse
import json
import os
import struct
import subprocess
import sys

STRUCT_END = 11


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("data ends at %d, need %d more" % (len(self.data), self.pos + n - len(self.data)))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def at_end(self):
        return self.pos >= len(self.data)

    def head(self):
        first = self.take(1)[0]
        tag, kind = first >> 4, first & 15
        if tag == 15:
            tag = self.take(1)[0]
        return tag, kind

    def count(self):
        tag, kind = self.head()
        if tag != 0:
            raise ValueError("count field has tag %d" % tag)
        value = self.value(kind)
        if not isinstance(value, int) or value < 0:
            raise ValueError("bad count %r" % (value,))
        return value

    def value(self, kind):
        """The value of one field whose head has been read. Strings and byte arrays are bytes;
        maps are lists of (key, value) pairs; structs are dicts from tag to value."""
        if kind == 0:
            return struct.unpack(">b", self.take(1))[0]
        if kind == 1:
            return struct.unpack(">h", self.take(2))[0]
        if kind == 2:
            return struct.unpack(">i", self.take(4))[0]
        if kind == 3:
            return struct.unpack(">q", self.take(8))[0]
        if kind == 4:
            return self.take(4)
        if kind == 5:
            return self.take(8)
        if kind == 6:
            return self.take(self.take(1)[0])
        if kind == 7:
            return self.take(struct.unpack(">I", self.take(4))[0])
        if kind == 8:
            pairs = []
            for _ in range(self.count()):
                pairs.append((self.field(0), self.field(1)))
            return pairs
        if kind == 9:
            return [self.field(0) for _ in range(self.count())]
        if kind == 10:
            return self.fields(in_struct=True)
        if kind == 12:
            return 0
        if kind == 13:
            _, element = self.head()
            if element != 0:
                raise ValueError("byte array of element type %d" % element)
            return self.take(self.count())
        raise ValueError("type code %d" % kind)

    def field(self, want):
        tag, kind = self.head()
        if tag != want:
            raise ValueError("expected tag %d, found %d" % (want, tag))
        return self.value(kind)

    def fields(self, in_struct):
        """Fields up to the struct end (in a struct) or the end of the data (a top-level body)."""
        out = {}
        while True:
            if not in_struct and self.at_end():
                return out
            tag, kind = self.head()
            if kind == STRUCT_END:
                if not in_struct:
                    raise ValueError("struct end in a top-level body")
                return out
            out.setdefault(tag, self.value(kind))


def body(data):
    return Reader(data).fields(in_struct=False)


# Record schemas: (tag, name, kind). Kinds: int, str (UTF-8), gb (GB 18030), hex (byte array),
# smap, slist, (struct, name), (list, name), (body, name) for bytes holding a bare body, mix.
SCHEMAS = {
    "AppSession": [(0, "sessionId", "str"), (1, "events", "slist")],
    "AppInfo": [(0, "processName", "str"), (1, "cpuArchVersion", "str"), (2, "processUUID", "str"),
                (3, "processBaseAddr", "str"), (4, "version", "str"), (5, "detailMap", "smap")],
    "Attachment": [(0, "type", "int"), (1, "fileName", "str"), (2, "data", "hex")],
    "ExceptionUpload": [
        (0, "crashType", "str"), (1, "cashTime", "int"), (2, "exceptionType", "str"), (3, "causedBy", "str"),
        (4, "excepitonAddress", "str"), (5, "threadName", "str"), (6, "callStack", "str"),
        (7, "allStacks", "smap"), (8, "expUid", "str"), (9, "sessionInfo", ("struct", "AppSession")),
        (10, "dcount", "int"), (11, "userId", "str"), (12, "deviceId", "str"),
        (13, "appInfo", ("struct", "AppInfo")), (14, "appInfoList", ("list", "AppInfo")),
        (15, "spareAppInfoList", ("list", "AppInfo")), (16, "attachmentList", ("list", "Attachment")),
        (17, "valueMap", "smap"), (18, "userMap", "smap")],
    "ExceptionUploadPackage": [(0, "list", ("list", "ExceptionUpload"))],
    "crix.RequestPkg": [
        (0, "platformId", "int"), (1, "productId", "str"), (2, "bundleId", "str"), (3, "productVersion", "str"),
        (4, "channel", "str"), (5, "sdkVersion", "str"), (6, "cmd", "int"),
        (7, "sBuffer", ("body", "ExceptionUploadPackage")), (8, "model", "str"), (9, "hardwareOs", "str"),
        (10, "reserved", "smap"), (11, "sessionId", "str")],
    "EventRecord": [
        (0, "apn", "str"), (1, "srcIp", "str"), (2, "eventName", "gb"), (3, "isSuccess", "int"),
        (4, "packageSize", "int"), (5, "elapse", "int"), (6, "eventValue", "gb"), (7, "eventTime", "int"),
        (8, "eventType", "int")],
    "EventRecordPackage": [(0, "list", ("list", "EventRecord"))],
    "IpMonitor": [
        (0, "apn", "str"), (1, "srcIp", "str"), (2, "destIp", "str"), (3, "destPort", "int"),
        (4, "connectTime", "int"), (5, "testTime", "int"), (6, "reqSendTime", "int"), (7, "rspWaitTime", "int"),
        (8, "rspReadTime", "int"), (9, "protocolType", "int"), (10, "resultCode", "int"),
        (11, "errorInfo", "hex"), (12, "extendField", "str")],
    "DomainMonitor": [
        (0, "apn", "str"), (1, "srcIp", "str"), (2, "destDomain", "str"), (3, "dnsTime", "int"),
        (4, "tcpTime", "int"), (5, "reqSendTime", "int"), (6, "netWaitTime", "int"), (7, "rspRecvTime", "int"),
        (8, "targetIp", "str"), (9, "dnsServerIp", "str"), (10, "testTime", "int"), (11, "protocolType", "int"),
        (12, "resultCode", "int"), (13, "errorInfo", "hex"), (14, "extendField", "str")],
    "SpeedMonitorPackage": [(0, "ipList", ("list", "IpMonitor")), (1, "domainList", ("list", "DomainMonitor")),
                            (2, "hostList", ("list", "KxHostMonitor"))],
    "MixPackage": [(0, "mixMap", "mix")],
    "common.RequestPackage": [
        (0, "platformId", "int"), (1, "appkey", "str"), (2, "appVersion", "str"), (3, "sdkId", "str"),
        (4, "sdkVersion", "str"), (5, "cmd", "int"), (6, "sBuffer", ("body", "MixPackage")),
        (7, "encryType", "int"), (8, "zipType", "int"), (9, "model", "str"), (10, "osVer", "str"),
        (11, "reserved", "str")],
    "Envelope": [
        (1, "version", "int"), (2, "packetType", "int"), (3, "messageType", "int"), (4, "requestId", "int"),
        (5, "ServantName", "str"), (6, "FuncName", "str"), (7, "buffer", "attributes"), (8, "timeout", "int"),
        (9, "context", "smap"), (10, "status", "smap")],
}
SCHEMAS["KxHostMonitor"] = SCHEMAS["DomainMonitor"][:14] + [
    (14, "hostIp", "str"), (15, "destUrl", "str"), (16, "destPort", "int"), (17, "extendField", "str")]

MIX_KEYS = {1: "EventRecordPackage", 3: "SpeedMonitorPackage"}


def convert(value, kind):
    if kind == "int":
        assert isinstance(value, int), value
        return value
    if kind == "str":
        return value.decode("utf-8")
    if kind == "gb":
        return value.decode("gb18030")
    if kind == "hex":
        return value.hex()
    if kind == "smap":
        return {k.decode("utf-8"): v.decode("utf-8") for k, v in value}
    if kind == "slist":
        return [s.decode("utf-8") for s in value]
    if kind == "mix":
        return {str(k): record(body(v), MIX_KEYS[k]) for k, v in value}
    if kind == "attributes":
        # One map field with tag 0: name -> (type name -> bytes holding a struct field with tag 0).
        attributes = Reader(value).field(0)
        out = {}
        for name, types in attributes:
            out[name.decode("utf-8")] = {
                type_name.decode("utf-8"): record(Reader(stored).field(0), type_name.decode("utf-8"))
                for type_name, stored in types}
        return out
    what, name = kind
    if what == "struct":
        return record(value, name)
    if what == "list":
        return [record(v, name) for v in value]
    if what == "body":
        return record(body(value), name)
    raise ValueError(kind)


def record(fields, schema):
    return {name: convert(fields[tag], kind) for tag, name, kind in SCHEMAS[schema]}


def packet(data):
    (total,) = struct.unpack(">I", data[:4])
    if total != len(data):
        raise ValueError("length prefix %d, packet %d bytes" % (total, len(data)))
    return record(body(data[4:]), "Envelope")


def flatten(value, path, out):
    if isinstance(value, dict):
        for key in sorted(value):
            flatten(value[key], "%s.%s" % (path, key) if path else key, out)
    elif isinstance(value, list):
        for i, item in enumerate(value):
            flatten(item, "%s[%d]" % (path, i), out)
    else:
        out.append((path, value))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sample", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    subprocess.run([args.sample, args.workdir], check=True)

    decoded = {}
    for name in ("crash", "mixed"):
        with open(os.path.join(args.workdir, name + ".bin"), "rb") as f:
            decoded[name] = packet(f.read())
    with open(os.path.join(args.workdir, "expected.json"), encoding="utf-8") as f:
        expected = json.load(f)

    got, want = [], []
    flatten(decoded, "", got)
    flatten(expected, "", want)
    for path, value in got:
        print("%s = %s" % (path, json.dumps(value, ensure_ascii=False)))
    if got != want:
        want_map, got_map = dict(want), dict(got)
        for path in sorted(set(want_map) | set(got_map)):
            if want_map.get(path, "<absent>") != got_map.get(path, "<absent>"):
                print("MISMATCH %s: decoded %r, written %r" % (path, got_map.get(path, "<absent>"),
                                                               want_map.get(path, "<absent>")), file=sys.stderr)
        return 1
    print("%d field values match" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
