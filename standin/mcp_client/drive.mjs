// The real MCP client of the end-to-end tests: the official TypeScript SDK
// runs `vantel mcp` over stdio and goes through one scripted case, printing
// what it saw as one JSON object a line on standard output.
//
//   MCP_SERVER_ARGV='["/path/vantel","-i","key","mcp"]' node drive.mjs <case>
//
// The server is started with this process's whole environment. Where a case
// needs the test to act on the daemon first, it prints a step and waits for
// one line on its standard input. Cases:
//   agent   initialize, the tool list, a send, an unknown tool, arguments
//           with an unknown member, a wait cut short by the SDK's 1 s
//           request timeout, then (after a line) a ping and the errors seen
//   person  the tool list, message_inbox refused, a send confirmed by the
//           person (after a line), a send the person drops (after a line)
//   push    named MCP_CLIENT_NAME: the initialize answer's capabilities and
//           the instructions; after a line, the notifications collected
//           with fallbackNotificationHandler until MCP_PUSHES came (with
//           their arrival in ms after the first); with MCP_REPLY=1 then a
//           message_reply naming the first 8 characters of the first
//           pushed id and an ellipsis, and after a line one more
//           notification and the inbox; at
//           the close the server's exit code. With MCP_PUSHES 0, after the
//           line only an inbox call and the notifications seen.
import readline from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";

const [command, ...args] = JSON.parse(process.env.MCP_SERVER_ARGV);
const scenario = process.argv[2];
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");

const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const next = async () => (await lines.next()).value;

// Every message each way, as the SDK's transport carries it.
const sent = [];
const received = [];
const errors = [];
const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "inherit" });
const send = transport.send.bind(transport);
transport.send = (message, options) => {
  sent.push(message);
  return send(message, options);
};
let onmessage;
Object.defineProperty(transport, "onmessage", {
  get: () => onmessage,
  set: (fn) => {
    onmessage = fn && ((message, extra) => {
      received.push(message);
      return fn(message, extra);
    });
  },
});

const client = new Client({ name: process.env.MCP_CLIENT_NAME || "vantel-e2e", version: "1.0.0" });
client.onerror = (err) => errors.push(String(err));

// The server's notifications, each with its arrival time.
const notifications = [];
let notified = () => {};
client.fallbackNotificationHandler = async (n) => {
  notifications.push({ at: Date.now(), method: n.method, params: n.params });
  notified();
};
async function notificationsUpTo(count) {
  while (notifications.length < count) await new Promise((resolve) => (notified = resolve));
  return notifications.slice(0, count);
}

// A call's outcome: its result, or the error the SDK rejected it with.
async function call(params, options) {
  try {
    return { result: await client.callTool(params, undefined, options) };
  } catch (err) {
    return { code: err.code, message: err.message };
  }
}

async function agent() {
  const init = sent.find((m) => m.method === "initialize");
  const answer = received.find((m) => m.id === init.id);
  out({
    step: "initialize",
    id: init.id,
    sdk: LATEST_PROTOCOL_VERSION,
    answered: answer.result.protocolVersion,
    instructions: client.getInstructions(),
  });
  const { tools } = await client.listTools();
  out({
    step: "tools",
    names: tools.map((t) => t.name),
    ack: JSON.stringify(tools.find((t) => t.name === "message_ack").inputSchema),
  });
  const sendOutcome = await call({ name: "message_send", arguments: { to: process.env.MCP_TO, text: "hi" } });
  out({ step: "send", ...sendOutcome });
  out({ step: "nope", ...(await call({ name: "nope", arguments: {} })) });
  out({ step: "extra", ...(await call({ name: "message_ack", arguments: { id: "x", extra: 1 } })) });
  const id = sendOutcome.result.content[0].text.split(" ")[1];
  const wait = await call({ name: "message_wait", arguments: { id, timeout_s: 3600 } }, { timeout: 1000 });
  const waitRequest = sent.find((m) => m.method === "tools/call" && m.params.name === "message_wait");
  out({
    step: "wait",
    ...wait,
    cancelled: sent.filter((m) => m.method === "notifications/cancelled").map((m) => m.params.requestId),
    waitId: waitRequest.id,
  });
  await next();
  await client.ping();
  out({ step: "after", errors, late: received.filter((m) => m.id === waitRequest.id) });
}

async function person() {
  const { tools } = await client.listTools();
  out({ step: "tools", names: tools.map((t) => t.name), instructions: client.getInstructions() });
  out({ step: "inbox", ...(await call({ name: "message_inbox", arguments: {} })) });
  for (const name of ["confirmed", "dropped"]) {
    const pending = call({ name: "message_send", arguments: { to: process.env.MCP_TO, text: name } }, { timeout: 120000 });
    out({ step: "sending", name });
    await next();
    out({ step: name, ...(await pending) });
  }
}

async function push() {
  const init = received.find((m) => m.id === sent.find((s) => s.method === "initialize").id);
  out({ step: "initialize", capabilities: init.result.capabilities, instructions: client.getInstructions() });
  await next();
  const want = Number(process.env.MCP_PUSHES);
  if (want === 0) {
    const inbox = await call({ name: "message_inbox", arguments: {} });
    out({ step: "nothing", inbox, notifications });
    return;
  }
  const pushed = await notificationsUpTo(want);
  const first = pushed[0].at;
  out({ step: "pushed", notifications: pushed.map((n) => ({ ...n, at: n.at - first })) });
  if (process.env.MCP_REPLY !== "1") return;
  const id = pushed[0].params.meta.message_id;
  out({ step: "reply", ...(await call({ name: "message_reply", arguments: { id: id.slice(0, 8) + "\u2026", text: "ok" } })) });
  await next();
  const [later] = (await notificationsUpTo(want + 1)).slice(want);
  out({ step: "later", notification: later, inbox: await call({ name: "message_inbox", arguments: {} }) });
}

await client.connect(transport);
const server = transport._process;
try {
  if (scenario === "agent") await agent();
  else if (scenario === "person") await person();
  else if (scenario === "push") await push();
  else throw new Error("no case " + scenario);
} finally {
  if (scenario === "push" && server.exitCode === null && server.signalCode === null) {
    // The server's own end after the end of its input, however long a
    // starved machine makes it: the SDK's close signals it after 2 s.
    const exited = new Promise((resolve) => server.once("exit", resolve));
    server.stdin.end();
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 30000).unref())]);
  }
  await client.close();
  if (scenario === "push") out({ step: "closed", exit: server.exitCode, signal: server.signalCode });
}
