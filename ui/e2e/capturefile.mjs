// Writes a classic pcap file (Ethernet, microsecond stamps) of synthetic
// traffic, in blocks of 100 packets:
// - a TCP conversation of 96 packets to 10.1.0.1:443 (handshake, 91 data
//   segments, two FINs), with proper sequence numbers;
// - a DNS query and its answer (NXDOMAIN in every fifth block);
// - a refused connection (SYN to port 23, answered by RST) in every tenth
//   block, else an ICMP echo request and reply.
// The first block's conversation carries ten times the data, so that one
// conversation is the largest by bytes.
import fs from "node:fs";

const ETH = 14;
const IP = 20;
const TCP = 20;
const UDP = 8;
const BASE_SECONDS = 1_700_000_000;

const SYN = 0x02;
const RST = 0x04;
const PSH = 0x08;
const ACK = 0x10;
const FIN = 0x01;

class PcapOut {
  constructor(capacity) {
    this.buf = Buffer.alloc(capacity);
    this.at = 0;
    this.count = 0;
    const b = this.buf;
    b.writeUInt32LE(0xa1b2c3d4, 0);
    b.writeUInt16LE(2, 4);
    b.writeUInt16LE(4, 6);
    b.writeInt32LE(0, 8);
    b.writeUInt32LE(0, 12);
    b.writeUInt32LE(65535, 16);
    b.writeUInt32LE(1, 20);
    this.at = 24;
  }

  /** Starts a record of `length` bytes; returns the offset of its frame. */
  record(length) {
    const us = this.count * 100;
    const b = this.buf;
    b.writeUInt32LE(BASE_SECONDS + Math.floor(us / 1e6), this.at);
    b.writeUInt32LE(us % 1e6, this.at + 4);
    b.writeUInt32LE(length, this.at + 8);
    b.writeUInt32LE(length, this.at + 12);
    this.count += 1;
    const frame = this.at + 16;
    this.at = frame + length;
    return frame;
  }
}

/** Ethernet and IPv4 headers at `o`; returns the offset of the transport header. */
function writeIp(b, o, { src, dst, proto, payload, id }) {
  const srcMac = [0x02, 0, 0, 0, 0, src[3]];
  const dstMac = [0x02, 0, 0, 0, 1, dst[3]];
  b.set(dstMac, o);
  b.set(srcMac, o + 6);
  b.writeUInt16BE(0x0800, o + 12);
  const ip = o + ETH;
  b[ip] = 0x45;
  b[ip + 1] = 0;
  b.writeUInt16BE(IP + payload, ip + 2);
  b.writeUInt16BE(id & 0xffff, ip + 4);
  b.writeUInt16BE(0x4000, ip + 6);
  b[ip + 8] = 64;
  b[ip + 9] = proto;
  b.writeUInt16BE(0, ip + 10);
  b.set(src, ip + 12);
  b.set(dst, ip + 16);
  let sum = 0;
  for (let i = 0; i < IP; i += 2) sum += b.readUInt16BE(ip + i);
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >>> 16);
  b.writeUInt16BE(~sum & 0xffff, ip + 10);
  return ip + IP;
}

function tcp(out, { src, dst, sport, dport, seq, ack, flags, len }) {
  const o = out.record(ETH + IP + TCP + len);
  const b = out.buf;
  const t = writeIp(b, o, { src, dst, proto: 6, payload: TCP + len, id: out.count });
  b.writeUInt16BE(sport, t);
  b.writeUInt16BE(dport, t + 2);
  b.writeUInt32BE(seq >>> 0, t + 4);
  b.writeUInt32BE(flags & ACK ? ack >>> 0 : 0, t + 8);
  b[t + 12] = 0x50;
  b[t + 13] = flags;
  b.writeUInt16BE(64240, t + 14);
  for (let i = 0; i < len; i++) b[t + TCP + i] = 0x61 + (i % 26);
}

function udp(out, { src, dst, sport, dport, body }) {
  const o = out.record(ETH + IP + UDP + body.length);
  const b = out.buf;
  const u = writeIp(b, o, { src, dst, proto: 17, payload: UDP + body.length, id: out.count });
  b.writeUInt16BE(sport, u);
  b.writeUInt16BE(dport, u + 2);
  b.writeUInt16BE(UDP + body.length, u + 4);
  b.writeUInt16BE(0, u + 6);
  body.copy(b, u + UDP);
}

function icmpEcho(out, { src, dst, type, seq }) {
  const o = out.record(ETH + IP + 8 + 32);
  const b = out.buf;
  const i = writeIp(b, o, { src, dst, proto: 1, payload: 8 + 32, id: out.count });
  b[i] = type;
  b[i + 1] = 0;
  b.writeUInt16BE(0, i + 2);
  b.writeUInt16BE(0x1234, i + 4);
  b.writeUInt16BE(seq & 0xffff, i + 6);
  for (let k = 0; k < 32; k++) b[i + 8 + k] = k;
  let sum = 0;
  for (let k = 0; k < 40; k += 2) sum += b.readUInt16BE(i + k);
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >>> 16);
  b.writeUInt16BE(~sum & 0xffff, i + 2);
}

function dnsQuestion(name) {
  const parts = name.split(".").flatMap((l) => [Buffer.from([l.length]), Buffer.from(l, "ascii")]);
  return Buffer.concat([...parts, Buffer.from([0, 0, 1, 0, 1])]);
}

function dnsMessage({ id, response, rcode, name }) {
  const header = Buffer.alloc(12);
  header.writeUInt16BE(id, 0);
  header.writeUInt16BE(response ? 0x8180 | rcode : 0x0100, 2);
  header.writeUInt16BE(1, 4);
  const answer = response && rcode === 0;
  header.writeUInt16BE(answer ? 1 : 0, 6);
  const question = dnsQuestion(name);
  if (!answer) return Buffer.concat([header, question]);
  const rr = Buffer.from([0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 192, 0, 2, id & 0xff]);
  return Buffer.concat([header, question, rr]);
}

function conversation(out, block, dataSegments) {
  const client = [10, 0, (block >> 8) & 255, block & 255];
  const server = [10, 1, 0, 1];
  const sport = 20000 + (block % 40000);
  let c = 1000;
  let s = 5000;
  const up = (flags, len) => {
    tcp(out, { src: client, dst: server, sport, dport: 443, seq: c, ack: s, flags, len });
    c += len + (flags & (SYN | FIN) ? 1 : 0);
  };
  const down = (flags, len) => {
    tcp(out, { src: server, dst: client, sport: 443, dport: sport, seq: s, ack: c, flags, len });
    s += len + (flags & (SYN | FIN) ? 1 : 0);
  };
  up(SYN, 0);
  down(SYN | ACK, 0);
  up(ACK, 0);
  for (let i = 0; i < dataSegments; i++) {
    if (i % 2 === 0) up(PSH | ACK, 40);
    else down(PSH | ACK, 60);
  }
  up(FIN | ACK, 0);
  down(FIN | ACK, 0);
}

/** Writes `blocks` blocks (100 packets each, the first block 910 more) to `path`. */
export function writeCapture(path, blocks) {
  const firstExtra = 910;
  const out = new PcapOut(blocks * 100 * 200 + firstExtra * 200);
  for (let block = 0; block < blocks; block++) {
    conversation(out, block, block === 0 ? 91 + firstExtra : 91);
    const client = [10, 2, (block >> 8) & 255, block & 255];
    const resolver = [10, 2, 255, 53];
    const sport = 30000 + (block % 30000);
    const name = `host${block}.example.com`;
    const id = block & 0xffff;
    const rcode = block % 5 === 4 ? 3 : 0;
    udp(out, { src: client, dst: resolver, sport, dport: 53, body: dnsMessage({ id, response: false, rcode, name }) });
    udp(out, {
      src: resolver,
      dst: client,
      sport: 53,
      dport: sport,
      body: dnsMessage({ id, response: true, rcode, name }),
    });
    const peer = [10, 3, (block >> 8) & 255, block & 255];
    const target = [10, 1, 0, 2];
    if (block % 10 === 0) {
      const port = 50000 + (block % 10000);
      tcp(out, { src: peer, dst: target, sport: port, dport: 23, seq: 7000, ack: 0, flags: SYN, len: 0 });
      tcp(out, { src: target, dst: peer, sport: 23, dport: port, seq: 0, ack: 7001, flags: RST | ACK, len: 0 });
    } else {
      icmpEcho(out, { src: peer, dst: target, type: 8, seq: block });
      icmpEcho(out, { src: target, dst: peer, type: 0, seq: block });
    }
  }
  fs.writeFileSync(path, out.buf.subarray(0, out.at));
  return { packets: out.count, bytes: out.at };
}
