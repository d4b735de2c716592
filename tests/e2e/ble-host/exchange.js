// What the central and the peripheral agree on: the service, its
// characteristics, the value to read, and the notifications, each a pure
// function of its index so that the receiver checks every byte.
'use strict';

const SERVICE = '6e400001-0b5a-4c6e-9f2d-5c3a1d0e7b10';
const READ_CHAR = '6e400002-0b5a-4c6e-9f2d-5c3a1d0e7b10';
const LONG_CHAR = '6e400003-0b5a-4c6e-9f2d-5c3a1d0e7b10';
const NOTIFY_CHAR = '6e400004-0b5a-4c6e-9f2d-5c3a1d0e7b10';
const DEVICE_NAME = 'pcmcia-e2e-peripheral';

function Pattern(seed, size) {
    const bytes = Buffer.alloc(size);
    let x = (seed * 2654435761 + 0x9e3779b9) >>> 0;
    for (let i = 0; i < size; i++) {
        x = (x ^ (x << 13)) >>> 0;
        x = (x ^ (x >>> 17)) >>> 0;
        x = (x ^ (x << 5)) >>> 0;
        bytes[i] = x & 0xff;
    }
    return bytes;
}

const READ_VALUE = Pattern(1, 100);
// Longer than any MTU, so the write is a Prepare Write / Execute Write
// sequence, and up to the 512 bytes an attribute can hold.
const LONG_VALUE = Pattern(2, 512);

// Notification i: every size from 1 to the largest the MTU allows comes up,
// in a scrambled order, and the first two bytes carry i.
function NotificationSize(i, largest) {
    return 2 + ((i * 7919) % (largest - 1));
}
function Notification(i, largest) {
    const value = Pattern(1000 + i, NotificationSize(i, largest));
    value.writeUInt16LE(i & 0xffff, 0);
    return value;
}

module.exports = {
    SERVICE, READ_CHAR, LONG_CHAR, NOTIFY_CHAR, DEVICE_NAME,
    READ_VALUE, LONG_VALUE, Notification,
};
