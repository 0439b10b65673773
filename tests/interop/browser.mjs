// Plays the user's browser through a sign-in: follows redirects one by one, keeps the vtr_session
// cookie as a browser would (the service marks it Secure, which a browser would send over
// loopback http too), and on the consent page submits the form with its "Authorize" button. It
// stops at the first redirect that leaves the service and Hub, the client's callback, and hands
// that URL back without loading it.

// The value of `name` in a set-cookie header, if it sets that cookie.
function cookieValue(setCookie, name) {
  const first = setCookie.split(';')[0];
  const eq = first.indexOf('=');
  return eq > 0 && first.slice(0, eq).trim() === name ? first.slice(eq + 1) : undefined;
}

function unescapeHtml(text) {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&#x27;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

function attribute(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? unescapeHtml(m[1]) : undefined;
}

// The URL that submitting the page's form with the button `button` (its value) leads to: the
// form's action with its hidden inputs and the button's own pair as the query.
function submitForm(html, pageUrl, button) {
  const form = html.match(/<form\b[^>]*>/);
  if (!form) throw new Error(`no form on the consent page:\n${html}`);
  if ((attribute(form[0], 'method') ?? 'get').toLowerCase() !== 'get')
    throw new Error(`the consent form is not a GET form: ${form[0]}`);
  const target = new URL(attribute(form[0], 'action') ?? pageUrl, pageUrl);
  const query = new URLSearchParams();
  for (const input of html.matchAll(/<input\b[^>]*>/g)) {
    const name = attribute(input[0], 'name');
    if (name !== undefined && attribute(input[0], 'type') === 'hidden') query.append(name, attribute(input[0], 'value') ?? '');
  }
  const buttons = [...html.matchAll(/<button\b[^>]*>/g)].map(b => b[0]);
  const chosen = buttons.find(b => attribute(b, 'value') === button);
  if (!chosen) throw new Error(`no "${button}" button on the consent page:\n${html}`);
  query.append(attribute(chosen, 'name'), button);
  target.search = query.toString();
  return target.toString();
}

// Starts at `startUrl` and walks until a redirect leaves `ownOrigins`; returns that location and
// the steps taken (for the log). `jar` is a Map of cookies by origin, kept across calls so that a
// second sign-in of the same browser reuses its signed-in session.
export async function signInAndConsent(startUrl, { ownOrigins, jar = new Map(), log = () => {} }) {
  let url = startUrl;
  let consented = false;
  for (let step = 0; step < 20; step++) {
    const origin = new URL(url).origin;
    const headers = {};
    if (jar.has(origin)) headers.cookie = `vtr_session=${jar.get(origin)}`;
    const res = await fetch(url, { redirect: 'manual', headers });
    for (const sc of res.headers.getSetCookie()) {
      const v = cookieValue(sc, 'vtr_session');
      if (v !== undefined) jar.set(origin, v);
    }
    const path = new URL(url).pathname;
    if (res.status >= 300 && res.status < 400) {
      const next = new URL(res.headers.get('location'), url).toString();
      log(`browser: GET ${path} -> ${res.status} ${new URL(next).origin}${new URL(next).pathname}`);
      if (!ownOrigins.includes(new URL(next).origin)) return { callback: next, consented };
      url = next;
      continue;
    }
    const body = await res.text();
    if (res.status === 200 && body.includes('name="consent"')) {
      log(`browser: GET ${path} -> 200 consent page; pressing "Authorize"`);
      url = submitForm(body, url, 'granted');
      consented = true;
      continue;
    }
    throw new Error(`browser: GET ${url} answered ${res.status}:\n${body}`);
  }
  throw new Error('browser: too many steps');
}
