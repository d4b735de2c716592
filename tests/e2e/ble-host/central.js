// The host under test: ble-host as an LE central, its controller reached
// through whatever byte stream it is given (the bridge's TCP port in the
// tests). It scans for the peripheral's service, connects, discovers the
// service, reads a value, writes a long one, exchanges the MTU, reads the
// long value back, subscribes and checks every notification byte for byte and in
// order, then disconnects. One line at the end: "central: ok ..." with the packets and
// bytes its stream carried each way, or "central: FAILED: why".
//
//   node central.js --controller unix:PATH|tcp:HOST:PORT [--count N] [--timeout-ms MS]
'use strict';
const { BleManager, AttErrors, HciErrors } = require('ble-host');
const { H4Stream } = require('./h4_stream');
const { StartRole } = require('./options');
const x = require('./exchange');

const USAGE = 'usage: node central.js --controller unix:PATH|tcp:HOST:PORT [--count N] [--timeout-ms MS]';

const { Fail, options } = StartRole('central', USAGE);
setTimeout(() => Fail(`not done within ${options.timeoutMs} ms (step: ${step})`), options.timeoutMs).unref();

let step = 'connecting to the controller';
const transport = new H4Stream(options.target);
transport.on('streamError', (error) => Fail(`controller stream: ${error.message}`));
let result = '';
transport.on('close', () => {
    if (step !== 'closing') Fail(`the controller closed the stream (step: ${step})`);
    // Counted once the other end has closed too, so nothing is still on its way.
    const { sent, received } = transport;
    console.log(`${result} stream: sent ${sent.packets} packets ${sent.bytes} bytes, received ${received.packets} packets ${received.bytes} bytes`);
    process.exit(0);
});

function Check(error, what) {
    if (error) Fail(`${what}: ${AttErrors.toString ? AttErrors.toString(error) : error}`);
}

transport.on('open', () => {
    step = 'initialising the controller';
    BleManager.create(transport, {}, (error, manager) => {
        if (error) Fail(`initialising the controller: ${error}`);
        step = 'scanning';
        const scanner = manager.startScan({ scanFilters: [new BleManager.ServiceUUIDScanFilter(x.SERVICE)] });
        scanner.on('report', (report) => {
            if (!report.connectable || step !== 'scanning') return;
            step = 'connecting';
            scanner.stopScan();
            manager.connect(report.addressType, report.address, {}, (connection) => Exchange(connection));
        });
    });
});

// The MTU is exchanged after the read and the long write: at the 517 bytes
// ble-host negotiates, any attribute (512 bytes at most) fits one PDU, while
// at the initial 23 the read takes Read Blob requests and the write a run of
// Prepare Write requests and an Execute Write, the procedures worth proving.
function Exchange(connection) {
    const gatt = connection.gatt;
    connection.on('disconnect', (reason) => {
        if (step !== 'disconnecting') Fail(`disconnected (${HciErrors.toString(reason)}) while ${step}`);
    });
    step = 'discovering services';
    gatt.discoverServicesByUuid(x.SERVICE, 1, (services) => {
        if (services.length !== 1) Fail('the test service was not found');
        services[0].discoverCharacteristics((characteristics) => {
            const byUuid = {};
            for (const c of characteristics) byUuid[c.uuid.toLowerCase()] = c;
            for (const uuid of [x.READ_CHAR, x.LONG_CHAR, x.NOTIFY_CHAR]) {
                if (!byUuid[uuid]) Fail(`characteristic ${uuid} was not found`);
            }
            step = 'reading';
            byUuid[x.READ_CHAR].read((error, value) => {
                Check(error, 'read');
                if (!value.equals(x.READ_VALUE)) Fail(`read ${value.length} bytes that differ from the peripheral's ${x.READ_VALUE.length}`);
                step = 'writing the long value';
                byUuid[x.LONG_CHAR].write(x.LONG_VALUE, (error) => {
                    Check(error, 'long write');
                    step = 'exchanging the MTU';
                    gatt.exchangeMtu((error) => {
                        Check(error, 'MTU exchange');
                        step = 'reading the long value back';
                        byUuid[x.LONG_CHAR].read((error, value) => {
                            Check(error, 'long read');
                            if (!value.equals(x.LONG_VALUE)) Fail(`long value read back as ${value.length} bytes that differ`);
                            Subscribe(connection, byUuid[x.NOTIFY_CHAR], gatt.currentMtu);
                        });
                    });
                });
            });
        });
    });
}

function Subscribe(connection, characteristic, mtu) {
    const largest = mtu - 3;
    let received = 0;
    let bytes = 0;
    step = 'receiving notifications';
    characteristic.on('change', (value, isIndication) => {
        if (isIndication) Fail('an indication where notifications were asked for');
        const expected = x.Notification(received, largest);
        if (!value.equals(expected)) {
            const index = value.length >= 2 ? value.readUInt16LE(0) : -1;
            Fail(`notification ${received}: ${value.length} bytes (index ${index}) where ${expected.length} were due`);
        }
        received++;
        bytes += value.length;
        if (received === options.count) {
            step = 'disconnecting';
            connection.on('disconnect', () => {
                result = `central: ok mtu=${mtu} read=${x.READ_VALUE.length} long=${x.LONG_VALUE.length} notifications=${received} bytes=${bytes};`;
                step = 'closing';
                transport.end();
            });
            connection.disconnect();
        }
    });
    characteristic.writeCCCD(true, false, (error) => Check(error, 'subscribing'));
}
