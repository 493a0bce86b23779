// Writes the URL resolution table that the core tests compare with: every
// expected answer comes from Node's URL, which implements the URL standard.
//   node make_cases.mjs          print the table
//   node make_cases.mjs FILE     exit 1 when FILE differs from the table
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Buffer } from 'node:buffer';
import process from 'node:process';

// A page on disk whose folder names need escapes, an http page, the root of a
// disk, an https page with credentials and an IPv6 host, an opaque URL, a
// bare host.
const filePage = '/home/user/My Site/café 100%/docs/page.html';
const F = fileUrl(filePage);
const H = 'http://example.com/dir/sub/page.html?x=1#top';
const ROOT = 'file:///index.html';
const S = 'https://user:pw@[2001:db8::1]:8443/a/b/c';
const M = 'mailto:someone@example.com';
const BARE = 'http://example.com';

const common = [
  '', ' ', 'page2.html', 'sub/x.html', './x.html', '../x.html', '../../x.html',
  '../../../../../../../x.html', '/abs/x.html', '//host/x', '//host', '///x', '////x',
  '..//x', '?q', '?q=a b&c=d#f', '?', '#f', '#', '#f g%20h', '#%C3%A9', '#%zz', '#café',
  '#a#b', 'x.html#f', 'x.html?q#f', 'x?q&#f#g', 'dir/', 'dir', '.', '..', './', '../',
  'a\\b\\c.html', '..\\x.html', '\\\\host\\share', '\\abs', '  x.html  ', '\t x.html\n',
  'x\t.ht\nml', 'x\r\n.html', '\u0000x.html\u001f', '\u0001\u0002', 'x\u0001y.html',
  'x\u007fy.html', 'x y.html', 'x%20y.html', '100%.html', '%zz', '%2e%2e/x', '%2E%2e/x',
  '.%2e/x', '%2e./x', '%2e/x', 'a/%2e%2e/b', 'a/./b/../c', 'a/..', 'a/.', 'caf\u00e9.html',
  '\u65e5\u672c.html', 'emoji\u{1F600}.html', 'x"<>`{}|^.html', "x'.html?'q'", 'x?a\'b<>"`{}',
  'x#a\'b<>"`{}', 'x?é#é', 'a%2Fb.html', 'x%00.html', '%FF.html', 'x;y=1.html', 'x[1].html',
  'x:y', 'x:', 'a:b/c', 'c:x', 'C:\\x', 'C:/x', 'C|/x', '/C:/x', '/C|/x', './C:/x', './C|/x',
  './a:b', 'C%7C/x', 'mailto:a@b.com', 'MAILTO:A@B.COM', 'mailto:a b@c.d?subject=x y#z',
  'javascript:alert(1)', 'javascript:void(0)', 'JavaScript:a b', ' javascript:x ',
  'data:image/png;base64,iVBOR=', 'data:text/html,<p>Hi</p>', 'tel:+1 555', 'news:comp.lang',
  'nntp://news.example.com/group', 'snews://x/y', 'ftp://ftp.example.com:21/pub/',
  'ftp://user@ftp.example.com/', 'HTTP://Host:80/a', 'https://Host:443/', 'https://host:8443/',
  'http://host:65535/', 'http://host:65536/', 'http://host:0x/', 'http://host:/x',
  'http://EXAMPLE.com./', 'http://ex ample.com/', 'http://ex%41mple.com/', 'http://a<b/',
  'http://[::1]/', 'http://[2001:DB8:0:0:0:0:0:1]:8080/x', 'http://[1:0:0:2:0:0:0:3]/',
  'http://[::ffff:192.0.2.1]/', 'http://[1:2]/', 'http://[::1', 'http://0x7f.1/',
  'http://bücher.example/', 'http://xn--bcher-kva.example/', 'http://日本.example/',
  'http://127.0.0.1/', 'http://192.168.0.257/', 'http://1.2.3.4.5/', 'http://4294967295/',
  'http://user:pa ss@host/', 'http://@host/', 'http://a:@host/', 'http://:p@host/',
  'http:x.html', 'http:/x.html', 'http:\\\\host\\x', 'https:', 'http://', 'http://host/%7e?%7e#%7e',
  'http://host/a%2fb', 'http://host/a/../../b', 'http://host?q', 'http://host#f',
  'file:///x', 'file:x', 'file:/x', 'file:', 'file://localhost/x', 'file://LocalHost/x',
  'file://host/share/x', 'file:///C:/x', 'file:///C|/x', 'file://C:/x', 'file:///C:/../x',
  'file:\\\\host\\x', 'file:///x?q#f', 'foo://host/a/../b', 'foo://Host:99/x', 'foo:/a/../b',
  'foo://h/a b?c d#e f', 'foo:a b ', 'foo:a b #f', 'foo:a b ?q', 'ws://h:80/', 'wss://h:443/',
];

const rows = [];
for (const base of [F, H]) for (const input of common) rows.push([base, input]);
// Hosts, ports, credentials and paths that the common inputs leave out.
for (const input of ['http://[::]/', 'http://[1::]/', 'http://[0:0:1:0:0:1:0:0]/',
  'http://[1:0:0:1:0:0:0:0]/', 'http://[::1.2.3.4]/', 'http://[1:2:3:4:5:6:7:8:9]/',
  'http://[1::2::3]/', 'http://[::01.2.3.4]/', 'http://[::1.2.3]/', 'http://[ffff::FFFF]/',
  'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[:1]/',
  'http://[12345::]/', 'http://[g::]/', 'http://0x100000000/', 'http://0300.0250.0.1/',
  'http://1.2.3.09/', 'http://foo.09/', 'http://foo.0x/', 'http://256/', 'http://1.2.3.4./',
  'http://1.2.3.4../', 'http://1.65536/', 'http://0x/', 'http://09/', 'http://foo.1a/',
  'http://h:0080/', 'http://h:00000000000000000080/', 'http://h:0/', 'http://h:1a/',
  'http://a@b@c/', 'http://a:b:c@h/', 'http://a%20b@h/', 'http://ü:ö@h/', 'http://@/',
  'http://h/?a#b#c', 'foo://', 'foo://@h', 'foo:////x', 'foo:/.//x', 'foo:/..//x', 'foo:/a/..//x',
  'foo://h:x/', 'foo://a b/', 'foo://%41/', 'http://EXAMPLE.COM/%41', 'http://ex%2Eample.com/',
  'http://%E2%98%83.com/', 'http://%zz.com/', 'http://a%00b/', 'http://a..b/', 'http://.a/',
  'http://BÜCHER.example/', 'http://ｅｘａｍｐｌｅ.com/', 'http://a\u3002b．c｡d/', 'sc://ñ/',
  'http://ÀÉÎÕÜÝ.example/', 'http://ĀĂĹŁŇŊŸŹŽ.example/', 'http://ΑΒΓΔΩ.example/',
  'http://ЖЁЯ.example/', 'http://so\u00adft.example/', 'http://Straße.example/',
  'http://ｅｘ％41.com/', 'http://\u65e5\u672c.\u4e2d\u56fd/', 'http://e\u0301.example/',
  'http://\u2163.example/',
  'file://localhost', 'file:///C:/a/../../x', 'file:C|/x', 'file:/C|/x', 'file://h:80/',
  'file://[::1]/x', 'file://1.2.3.4/x', 'file://x/C:/y', 'file:..', 'file:?q', 'file:#f'])
  rows.push([H, input]);
for (const input of ['/x', '../../x', '//host/x', 'x', '/C|/y', 'D:/y', '..', 'file:x', '\\x'])
  rows.push(['file:///C:/dir/page.html', input]);
for (const input of ['x', '../x', '..', '', 'C|/x', './C|/x', './C:/x', '/C:/../x', '#f',
  '?q', 'a:b', './a:b', 'a%3Ab'])
  rows.push([ROOT, input]);
for (const input of ['x', '../..', '../../../x', '//other/', '?q', '#f', '/', '', 'http://h/'])
  rows.push([S, input]);
for (const input of ['x', '#f', '', '?q', 'mailto:b', '/x'])
  rows.push([M, input]);
for (const input of ['x', '', '?q', '#f', '.', './a/'])
  rows.push([BARE, input]);

// Absolute paths of files whose names need escapes in a file: URL.
const paths = [
  '/', '/index.html', '/a b/c d.html', '/100%/x%20y.html', '/q?/h#.html', '/back\\slash.html',
  '/café/日本/😀.html', '/tab\tnl\ncr\r.html', '/x"<>`{}|^[];:@&=+$,!~\'()*.html', '/dir/',
  '/a\u0001b\u007f.html', '/%2e%2e/x', '/C|/x', '/C:/x', '/a|b/',
];

function fileUrl(path) {
  // The path setter applies the path percent-encode set; what that setter
  // would drop or read as a separator is escaped first, and "|" too, which
  // would turn a first folder such as "C|" into the drive "C:".
  const u = new URL('file:///');
  u.pathname = path.replace(/[%\\\t\n\r|]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
  return u.href;
}

function escapeBytes(buf) {
  // Valid UTF-8 stays readable; other bytes from 0x80 up are escaped.
  const keepUtf8 = Buffer.from(buf.toString('utf8'), 'utf8').equals(buf);
  const out = [];
  const put = (text) => { for (const c of text) out.push(c.charCodeAt(0)); };
  for (const b of buf) {
    if (b === 0x5c) put('\\\\');
    else if (b === 0x09) put('\\t');
    else if (b === 0x0a) put('\\n');
    else if (b === 0x0d) put('\\r');
    else if (b < 0x20 || b === 0x7f || (b >= 0x80 && !keepUtf8))
      put('\\x' + b.toString(16).toUpperCase().padStart(2, '0'));
    else out.push(b);
  }
  return Buffer.from(out).toString('utf8');
}
const esc = (s) => escapeBytes(Buffer.from(s, 'utf8'));

// Percent-decoding as the URL standard does it: bytes, a malformed escape kept.
function percentDecode(s) {
  const bytes = Buffer.from(s, 'utf8');
  const out = [];
  const hex = (b) => /[0-9a-fA-F]/.test(String.fromCharCode(b));
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === 0x25 && i + 2 < bytes.length && hex(bytes[i + 1]) && hex(bytes[i + 2])) {
      out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
      i += 2;
    } else out.push(bytes[i]);
  }
  return Buffer.from(out);
}

const lines = [
  "# Generated by make_cases.mjs from Node's URL; do not edit.",
  '# R base input href scheme fragment localpath: href "-" when the input does not resolve;',
  '#   fragment "-" when none, else "#" and the percent-decoded fragment;',
  '#   localpath: the file of a file: URL (Node fileURLToPath), "-" when it has none.',
  '# P path fileurl: the file: URL of an absolute path.',
  '# Fields are tab-separated; \\\\ \\t \\n \\r and \\xHH stand for those bytes.',
];
for (const [base, input] of rows) {
  let href = '-', scheme = '-', fragment = '-', local = '-';
  try {
    const u = new URL(input, base);
    href = u.href;
    scheme = u.protocol.slice(0, -1);
    const hash = href.indexOf('#');
    if (hash >= 0) fragment = '#' + escapeBytes(percentDecode(href.slice(hash + 1)));
    if (scheme === 'file') {
      try {
        local = esc(fileURLToPath(u));
      } catch (e) {
        // Node decodes into a JavaScript string, which cannot hold a stray "%"
        // or bytes that are not UTF-8; a POSIX file name takes the bytes.
        local = e instanceof URIError ? escapeBytes(percentDecode(u.pathname)) : '-';
      }
    }
  } catch { /* does not resolve */ }
  lines.push(['R', esc(base), esc(input), esc(href), scheme, fragment, local].join('\t'));
}
for (const path of paths) {
  const url = fileUrl(path);
  if (fileURLToPath(url) !== path) throw new Error('no round trip for ' + path);
  lines.push(['P', esc(path), esc(url)].join('\t'));
}
const table = lines.join('\n') + '\n';

if (process.argv[2]) {
  const committed = readFileSync(process.argv[2], 'utf8');
  if (committed !== table) {
    const a = committed.split('\n'), b = table.split('\n');
    for (let i = 0; i < Math.max(a.length, b.length); ++i)
      if (a[i] !== b[i]) { console.error(`line ${i + 1} differs:\n  file: ${a[i]}\n  node: ${b[i]}`); break; }
    process.exit(1);
  }
} else {
  process.stdout.write(table);
}
