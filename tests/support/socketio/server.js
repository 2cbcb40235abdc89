// The Socket.IO server of the WebSocket client's tests, on 127.0.0.1.
// Usage: node server.js [--port N] [--ping-interval MS] [--ping-timeout MS] [--tls CERT KEY]
// Prints "PORT <n>" once listening, then one line per event: "CONNECT", "DISCONNECT <reason>",
// "EVENT <name> <bytes of the first argument>". An "echo" event is sent back as it came.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { Server } = require('socket.io');

const args = process.argv.slice(2);
const options = { port: 0, pingInterval: 25000, pingTimeout: 20000, tls: null };
while (args.length) {
  const flag = args.shift();
  if (flag === '--port') options.port = Number(args.shift());
  else if (flag === '--ping-interval') options.pingInterval = Number(args.shift());
  else if (flag === '--ping-timeout') options.pingTimeout = Number(args.shift());
  else if (flag === '--tls') options.tls = { cert: fs.readFileSync(args.shift()), key: fs.readFileSync(args.shift()) };
  else throw new Error('unknown flag ' + flag);
}

const server = options.tls ? https.createServer(options.tls) : http.createServer();
const io = new Server(server, {
  transports: ['websocket'],
  pingInterval: options.pingInterval,
  pingTimeout: options.pingTimeout,
  maxHttpBufferSize: 1e7,
});

io.on('connection', (socket) => {
  console.log('CONNECT');
  socket.on('disconnect', (reason) => console.log('DISCONNECT ' + reason));
  socket.onAny((name, ...rest) => {
    const first = rest.length ? String(rest[0]) : '';
    console.log('EVENT ' + name + ' ' + Buffer.byteLength(first));
    if (name === 'echo') socket.emit('echo', ...rest);
  });
});

server.listen(options.port, '127.0.0.1', () => console.log('PORT ' + server.address().port));
