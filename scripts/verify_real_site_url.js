// Resolves links for verify_real_site.py with Node's URL, which implements the
// URL standard. Each input line is a JSON array of [base, href] pairs; each
// output line is a JSON array with one answer per pair, in order: null when
// href is no valid URL against base, else {href, scheme, hash, pathname} and,
// for a file: URL, the local path (path) or why it names none (pathError).
'use strict';
const { fileURLToPath } = require('url');
const readline = require('readline');

function resolve([base, href]) {
  let url;
  try {
    url = new URL(href, base);
  } catch {
    return null;
  }
  const answer = {
    href: url.href,
    scheme: url.protocol.slice(0, -1),
    hash: url.hash,
    pathname: url.pathname,
  };
  if (url.protocol === 'file:') {
    try {
      answer.path = fileURLToPath(url);
    } catch (e) {
      answer.pathError = e.code || e.name;
    }
  }
  return answer;
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', (line) => {
  process.stdout.write(JSON.stringify(JSON.parse(line).map(resolve)) + '\n');
});
