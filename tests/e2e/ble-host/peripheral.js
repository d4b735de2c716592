// The remote device of the end-to-end run: ble-host as an LE peripheral on
// its own controller. It advertises the test service, serves a value to
// read, checks the long value written to it, and once the central
// subscribes sends the notifications one after the other (each waits until
// the stack has handed the last to the controller). It ends after the first
// connection does, printing what it saw.
//
//   node peripheral.js --controller unix:PATH|tcp:HOST:PORT [--count N] [--timeout-ms MS]
'use strict';
const { BleManager, AdvertisingDataBuilder, AttErrors, HciErrors } = require('ble-host');
const { H4Stream } = require('./h4_stream');
const { StartRole } = require('./options');
const x = require('./exchange');

const USAGE = 'usage: node peripheral.js --controller unix:PATH|tcp:HOST:PORT [--count N] [--timeout-ms MS]';

const { Fail, options } = StartRole('peripheral', USAGE);
setTimeout(() => Fail(`not done within ${options.timeoutMs} ms`), options.timeoutMs).unref();

const transport = new H4Stream(options.target);
transport.on('streamError', (error) => Fail(`controller stream: ${error.message}`));
transport.on('close', () => Fail('the controller closed the stream'));

let longWriteOk = false;
let sent = 0;

transport.on('open', () => BleManager.create(transport, {}, (error, manager) => {
    if (error) Fail(`initialising the controller: ${error}`);
    let notifyCharacteristic;
    manager.gattDb.setDeviceName(x.DEVICE_NAME);
    manager.gattDb.addServices([{
        uuid: x.SERVICE,
        characteristics: [
            { uuid: x.READ_CHAR, properties: ['read'], value: x.READ_VALUE },
            {
                uuid: x.LONG_CHAR, properties: ['read', 'write'], maxLength: 512, value: Buffer.alloc(0),
                onWrite(connection, needsResponse, value, callback) {
                    if (!value.equals(x.LONG_VALUE)) Fail(`long write: ${value.length} bytes that differ from the ${x.LONG_VALUE.length} sent`);
                    longWriteOk = true;
                    this.value = value;
                    callback(AttErrors.SUCCESS);
                },
            },
            notifyCharacteristic = {
                uuid: x.NOTIFY_CHAR, properties: ['notify'],
                onSubscriptionChange(connection, notification) {
                    if (!notification) return;
                    const largest = connection.gatt.currentMtu - 3;
                    const SendNext = () => {
                        if (sent === options.count || connection.disconnected) return;
                        const value = x.Notification(sent, largest);
                        sent++;
                        notifyCharacteristic.notify(connection, value, SendNext);
                    };
                    SendNext();
                },
            },
        ],
    }]);
    manager.setAdvertisingData(new AdvertisingDataBuilder()
        .addFlags(['leGeneralDiscoverableMode', 'brEdrNotSupported'])
        .add128BitServiceUUIDs(true, [x.SERVICE])
        .build());
    manager.setScanResponseData(new AdvertisingDataBuilder().addLocalName(true, x.DEVICE_NAME).build());
    manager.startAdvertising({}, (status, connection) => {
        if (status !== HciErrors.SUCCESS) Fail(`advertising: ${HciErrors.toString(status)}`);
        console.log(`peripheral: connected to ${connection.peerAddress}`);
        connection.on('disconnect', (reason) => {
            console.log(`peripheral: disconnected (${HciErrors.toString(reason)}); long write ${longWriteOk ? 'checked' : 'MISSING'}; sent ${sent} notifications`);
            process.exit(longWriteOk && sent === options.count ? 0 : 1);
        });
    });
    console.log('peripheral: advertising');
}));
