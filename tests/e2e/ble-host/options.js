// Command line of the two roles: where the controller is, how many
// notifications, and the bound on the whole run.
'use strict';

function ParseTarget(text) {
    if (text.startsWith('tcp:')) {
        const [host, port] = text.slice(4).split(':');
        return { host, port: Number(port) };
    }
    if (text.startsWith('unix:')) return { path: text.slice(5) };
    throw new Error(`controller "${text}" is neither tcp:HOST:PORT nor unix:PATH`);
}

function ParseOptions(argv, usage) {
    const options = { target: null, count: 3000, timeoutMs: 60000 };
    for (let i = 0; i < argv.length; i++) {
        const value = argv[i + 1];
        switch (argv[i]) {
            case '--controller': options.target = ParseTarget(value); i++; break;
            case '--count': options.count = Number(value); i++; break;
            case '--timeout-ms': options.timeoutMs = Number(value); i++; break;
            default: throw new Error(`unknown option ${argv[i]}\n${usage}`);
        }
    }
    if (!options.target) throw new Error(`--controller is required\n${usage}`);
    if (!(options.count >= 1 && options.count <= 65535)) throw new Error('--count must be 1 to 65535');
    return options;
}

// What both roles start with: a way to fail ("ROLE: FAILED: why", exit 1)
// and the command line, parsed or failed on.
function StartRole(role, usage) {
    const Fail = (why) => {
        console.log(`${role}: FAILED: ${why}`);
        process.exit(1);
    };
    try {
        return { Fail, options: ParseOptions(process.argv.slice(2), usage) };
    } catch (error) {
        Fail(error.message);
    }
    return null;
}

module.exports = { ParseOptions, StartRole };
