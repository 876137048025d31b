#!/usr/bin/env python3
"""Writes the sample NODE.VMR and AREAS.VMR of the previous version.

The previous version of Velmor kept 641-byte node records and 260-byte
area records; vmrconv turns them into today's layouts. This script makes a
small pair of such files for the demonstration and for the tests that
convert them, from the tables below, field by field at the offsets of the
old layouts:

Previous node record (641 bytes, no header):
    0 point, 2 node, 4 net, 6 zone (words, the system's address reversed)
    8 senderZone, 10 senderNet, 12 senderNode, 14 senderPoint
   16..35 conference switches (conference c at 15 + c)
   36 access (word)      38 userName text[30]      69 areafixPassword text[20]
   90 arcProgram         91 arcmailPassword text[8]
  100..111 reserved
  112 readdress  113 arcmailStatus  114 exportByName  115 appendArcmail
  116 totalImport (word)  118 totalExport (word)
  120 sendNotify  121 createUnknownEchos  122 passive
  123..131 reserved
  132 addNewEchos  133 netmailArcProgram  134 netmailStatus
  135..140 settings today's version does not have (written as zero here)
  141..640 link flags: area a at 140 + a

Previous area record (260 bytes, no header; record k is area k + 1, 500
records):
    0 echoName text[40]   41 description text[60]   102 mailType
  103 exportToDirectory   104 directoryPath text[60]
  165 readSecurity (word) 167 writeSecurity (word)  169 originLine text[60]
  230 originZone, 232 originNet, 234 originNode, 236 originPoint (words)
  238 originDomain text[20]  259 conference

Words are little-endian; text[N] is a length byte and N characters, the
unused rest zero.

Usage: scripts/make_old_samples.py [DIRECTORY]   (default: examples/old)
"""

import os
import struct
import sys

NODE_SIZE = 641
AREA_SIZE = 260
AREA_COUNT = 500

# mailType
ECHOMAIL, NETMAIL, LOCAL = 0, 1, 2

NODES = [
    dict(address=(2, 292, 100, 0), sender=(2, 292, 854, 0), conferences=[1],
         access=10, userName="Harald Hub", areafixPassword="SECRET",
         arcProgram=1, arcmailPassword="", arcmailStatus=0,
         totalImport=1234, totalExport=567, sendNotify=1,
         createUnknownEchos=1, addNewEchos=1, netmailArcProgram=0,
         netmailStatus=2, links=[2, 5, 201]),
    dict(address=(2, 292, 854, 1), sender=(2, 292, 854, 0), conferences=[],
         access=5, userName="Jane Sysop", areafixPassword="POINTPW",
         arcProgram=0, arcmailPassword="", arcmailStatus=1,
         totalImport=12, totalExport=34, sendNotify=0,
         createUnknownEchos=0, addNewEchos=0, netmailArcProgram=0,
         netmailStatus=1, links=[2, 4]),
    dict(address=(21, 1, 100, 0), sender=(21, 1, 854, 0), conferences=[2],
         access=10, userName="Fsx Hub", areafixPassword="FSXPW",
         arcProgram=7, arcmailPassword="ARJPW", arcmailStatus=1,
         totalImport=0, totalExport=0, sendNotify=1,
         createUnknownEchos=0, addNewEchos=1, netmailArcProgram=7,
         netmailStatus=0, links=[4]),
]

AREAS = {
    1: dict(echoName="NETMAIL", description="Netmail of 2:292/854",
            mailType=NETMAIL, origin=(2, 292, 854, 0), domain="fidonet",
            readSecurity=10, writeSecurity=10),
    2: dict(echoName="FIDO.TEST", description="Fidonet test echo",
            mailType=ECHOMAIL, origin=(2, 292, 854, 0), domain="fidonet",
            conference=1),
    3: dict(echoName="SYSOP.LOCAL", description="Notes of the sysop",
            mailType=LOCAL, origin=(2, 292, 854, 0)),
    4: dict(echoName="FSX_GEN", description="fsxNet general chat",
            mailType=ECHOMAIL, origin=(21, 1, 854, 0), domain="fsxnet",
            originLine="Velmor sample system on fsxNet", conference=2),
    5: dict(echoName="FIDO.FILES", description="File announcements",
            mailType=ECHOMAIL, exportToDirectory=1,
            directoryPath="SAMPLE/DIRAREA/", origin=(2, 292, 854, 0)),
    201: dict(echoName="PASS.THRU.ECHO", description="Passed on, not kept",
              mailType=ECHOMAIL, origin=(2, 292, 854, 0)),
}


def put_text(buf, offset, text, max_len):
    data = text.encode("cp437")
    assert len(data) <= max_len, text
    buf[offset] = len(data)
    buf[offset + 1:offset + 1 + len(data)] = data


def put_word(buf, offset, value):
    struct.pack_into("<H", buf, offset, value)


def node_record(n):
    buf = bytearray(NODE_SIZE)
    zone, net, node, point = n["address"]
    for offset, value in ((0, point), (2, node), (4, net), (6, zone)):
        put_word(buf, offset, value)
    for offset, value in zip((8, 10, 12, 14), n["sender"]):
        put_word(buf, offset, value)
    for c in n["conferences"]:
        buf[15 + c] = 1
    put_word(buf, 36, n["access"])
    put_text(buf, 38, n["userName"], 30)
    put_text(buf, 69, n["areafixPassword"], 20)
    buf[90] = n["arcProgram"]
    put_text(buf, 91, n["arcmailPassword"], 8)
    buf[113] = n["arcmailStatus"]
    put_word(buf, 116, n["totalImport"])
    put_word(buf, 118, n["totalExport"])
    buf[120] = n["sendNotify"]
    buf[121] = n["createUnknownEchos"]
    buf[132] = n["addNewEchos"]
    buf[133] = n["netmailArcProgram"]
    buf[134] = n["netmailStatus"]
    for a in n["links"]:
        buf[140 + a] = 1
    return bytes(buf)


def area_record(a):
    buf = bytearray(AREA_SIZE)
    if a is None:
        return bytes(buf)
    put_text(buf, 0, a["echoName"], 40)
    put_text(buf, 41, a["description"], 60)
    buf[102] = a["mailType"]
    buf[103] = a.get("exportToDirectory", 0)
    put_text(buf, 104, a.get("directoryPath", ""), 60)
    put_word(buf, 165, a.get("readSecurity", 0))
    put_word(buf, 167, a.get("writeSecurity", 0))
    put_text(buf, 169, a.get("originLine", ""), 60)
    for offset, value in zip((230, 232, 234, 236), a["origin"]):
        put_word(buf, offset, value)
    put_text(buf, 238, a.get("domain", ""), 20)
    buf[259] = a.get("conference", 0)
    return bytes(buf)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "examples", "old")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "NODE.VMR"), "wb") as f:
        for n in NODES:
            f.write(node_record(n))
    with open(os.path.join(out, "AREAS.VMR"), "wb") as f:
        for number in range(1, AREA_COUNT + 1):
            f.write(area_record(AREAS.get(number)))


if __name__ == "__main__":
    main()
