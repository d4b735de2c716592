// ble-host wants one whole H4 packet per 'data' event and writes one per
// write(); a byte stream (TCP or a Unix socket) carries them back to back.
// This cuts the controller's stream into packets (events and ACL data, the
// two kinds a controller sends over H4 here) and writes the stack's packets
// as they are. A byte that begins no packet ends the stream with an error:
// a stream out of step is a fault to see, not to skip.
'use strict';
const EventEmitter = require('events');
const net = require('net');

const KINDS = {
    0x02: { header: 5, length: (b, i) => b.readUInt16LE(i + 3) },  // ACL data
    0x04: { header: 3, length: (b, i) => b[i + 2] },               // event
};

class H4Stream extends EventEmitter {
    // target: { path } for a Unix socket or { host, port } for TCP.
    constructor(target) {
        super();
        this.pending = Buffer.alloc(0);
        this.offset = 0;  // bytes of the stream consumed so far
        // Whole packets each way, for comparing with the other end's count.
        this.sent = { packets: 0, bytes: 0 };
        this.received = { packets: 0, bytes: 0 };
        this.socket = net.connect(target);
        this.socket.setNoDelay && this.socket.setNoDelay(true);
        this.socket.on('connect', () => this.emit('open'));
        this.socket.on('data', (chunk) => this.Take(chunk));
        this.socket.on('error', (error) => this.emit('streamError', error));
        this.socket.on('close', () => this.emit('close'));
    }

    write(packet) {
        this.sent.packets++;
        this.sent.bytes += packet.length;
        this.socket.write(packet);
    }

    end() { this.socket.end(); }

    destroy() { this.socket.destroy(); }

    Take(chunk) {
        let bytes = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
        let at = 0;
        while (at < bytes.length) {
            const kind = KINDS[bytes[at]];
            if (!kind) {
                this.emit('streamError', new Error(`byte 0x${bytes[at].toString(16)} at offset ${this.offset + at} begins no H4 packet`));
                this.socket.destroy();
                return;
            }
            if (bytes.length - at < kind.header) break;
            const size = kind.header + kind.length(bytes, at);
            if (bytes.length - at < size) break;
            this.received.packets++;
            this.received.bytes += size;
            this.emit('data', bytes.subarray(at, at + size));
            at += size;
        }
        this.offset += at;
        this.pending = Buffer.from(bytes.subarray(at));
    }
}

module.exports = { H4Stream };
