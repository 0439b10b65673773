// What every interop client checks the same way.

export function check(condition, what) {
  if (!condition) {
    console.error(`FAILED: ${what}`);
    process.exit(1);
  }
}

// tools/list (all 38 tools), then get_current_user as below.
export async function listToolsAndCall(client, login) {
  const { tools } = await client.listTools();
  console.log(`tools/list: ${tools.length} tools`);
  check(tools.length === 38, `38 tools listed, got ${tools.length}`);
  await callCurrentUser(client, login);
}

// get_current_user through the service: its text must name `login`, which the fake tracker
// answers only to that user's Hub token.
async function callCurrentUser(client, login) {
  const result = await client.callTool({ name: 'get_current_user', arguments: {} });
  const text = (result.content ?? []).map(c => c.text ?? '').join('');
  console.log(`tools/call get_current_user: isError=${result.isError === true}, ${text.replace(/\s+/g, ' ').slice(0, 160)}`);
  check(!result.isError, 'get_current_user succeeded');
  check(text.includes(login), `the answer names ${login}`);
}
