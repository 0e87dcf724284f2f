'use strict'
// A real Minecraft server (offline mode) for the protocol library's tests. Listens on 127.0.0.1 with a
// port of the system's choice and prints one JSON line: {"port": N, "protocol": P, "version": "..."}.
const mc = require('minecraft-protocol')

const version = process.argv[2] || '1.21.1'
// A 1x1 PNG, small enough for any status answer.
const favicon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
  'online-mode': false,
  version,
  maxPlayers: 42,
  motdMsg: { text: 'Marvolt ', extra: [{ text: 'peer', color: 'gold', bold: true }] },
  favicon,
  hideErrors: true
})

server.on('listening', () => {
  const data = require('minecraft-data')(version)
  process.stdout.write(JSON.stringify({
    port: server.socketServer.address().port,
    protocol: data.version.version,
    version: data.version.minecraftVersion
  }) + '\n')
})
server.on('error', (err) => {
  process.stderr.write(`peer server error: ${err}\n`)
  process.exit(1)
})
// The test ends the server by closing its standard input (or by a signal).
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
