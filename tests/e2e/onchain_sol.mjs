// End-to-end test of the Solana transfer watcher: the real binary in browser mode with every outside
// service pointed at the fake venue process, whose one Solana node serves the public and the keyed
// (Helius) endpoint. A listed Solana exchange wallet, given as the user's label, sends a large amount
// of a mapped token; the watcher reads the holder's balance drop, finds the receiver in the
// transaction and the alert reaches the board card. Screenshots go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/onchain_sol.mjs
import { generateKeyPairSync } from 'node:crypto';
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();
const { bin, work, dataDir, fake, env } = await startMarketRun('onchain_sol', ['--symbols', 'WIFUSDT']);

// A wallet address as Solana writes it: the base58 text of a fresh Ed25519 public key (the watcher
// keeps only holders whose owner is a key on the curve, not a program's vault).
const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
function base58(bytes) {
  let n = BigInt(`0x${Buffer.from(bytes).toString('hex')}`);
  let out = '';
  while (n > 0n) {
    out = ALPHABET[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = `1${out}`;
  }
  return out;
}
const wallet = () => base58(generateKeyPairSync('ed25519').publicKey.export({ format: 'der', type: 'spki' }).subarray(-32));

const MINT = 'EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm';
const ACCT = 'HoLdAcct1111111111111111111111111111111111';
const HOLDER = wallet();
const RECEIVER = wallet();
const SIG = '5xFakeSig11111111111111111111111111111111111111111111111111111111111111111111111111111';
await fake.order('ticker WIFUSDT 2 1.5 1000000000');
await fake.order(`cg_sol_token dogwifcoin wif ${MINT} 2 2000000000`);
await fake.order('cg_page_status 2 503');
await fake.order(`sol_mint ${MINT} 6`);
await fake.order(`sol_holder ${MINT} ${ACCT} ${HOLDER} 50000000`);

const app = new App(bin, dataDir, env);
guardRun('e2e onchain_sol', 400, () => [app.proc, fake.proc]);
let context;
let page;
let pageErrors;
const card = () => page.locator('.ovb-card.ovb-onchain');
const ID = `sol:${SIG}:${ACCT}`;

const tests = [
  [
    'a large outflow from a labelled Solana exchange wallet reaches the board card as a withdrawal',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      const address = await app.address(1);
      ({ page, errors: pageErrors } = await openAt(context, address.url, { width: 1366, height: 768 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 10000 });
      const set = await invoke(page, 'feeds_onchain_set', { cfg: { helius_key: 'hk-test', labels: { [HOLDER]: 'Binance: Hot Wallet' } } });
      check(set.ok, `set: ${JSON.stringify(set)}`);
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="overview"]').click();
      await card().waitFor({ timeout: 10000 });
      // The first reading of the holder's balance is the baseline.
      await eventually(async () => {
        const note = (await invoke(page, 'feeds_onchain_get', {})).ok?.status?.sol?.note ?? '';
        return note.startsWith('1 of 1 tokens · 1 holder wallets');
      }, 'the Solana baseline', 120000);
      const now = Math.floor(Date.now() / 1000);
      const balance = (owner, ui) => ({ mint: MINT, owner, uiTokenAmount: { uiAmountString: String(ui) } });
      await fake.order(`sol_tx ${JSON.stringify({
        signature: SIG, blockTime: now,
        tx: { blockTime: now, meta: { preTokenBalances: [balance(HOLDER, 50000000), balance(RECEIVER, 0)], postTokenBalances: [balance(HOLDER, 40000000), balance(RECEIVER, 10000000)] } },
      })}`);
      await fake.order(`sol_balance ${ACCT} ${HOLDER} 40000000`);
      await eventually(async () => (await card().locator('.oc-card').evaluateAll((cards) => cards.map((c) => c.dataset.id))).includes(ID), 'the Solana alert on the card', 120000);
      const one = card().locator(`.oc-card[data-id="${ID}"]`);
      equal(await one.locator('.oc-kind').textContent(), 'FROM BINANCE HOT', 'its title');
      equal(await one.locator('.oc-usd').textContent(), '$20.00M', 'its size');
      check((await one.locator('.oc-chain').textContent()).includes('Solana'), 'its chain');
      equal(await one.locator('.oc-dir').textContent(), '· BULLISH', 'its direction');
      const stored = (await invoke(page, 'feeds_history', { kind: 'onchain', limit: 5 })).ok;
      const a = stored.find((x) => x.id === ID);
      equal([a?.chain, a?.kind, a?.from, a?.to, a?.from_label, a?.from_tier, a?.amount], ['sol', 'withdrawal', HOLDER, RECEIVER, 'Binance: Hot Wallet', 'hot', 10000000], 'the stored alert');
      await card().screenshot({ path: join(shots, 'onchain-sol-card.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.waitForFunction(() => document.body.classList.contains('mobile'));
      await eventually(async () => (await card().count()) === 1, 'the card on a phone', 10000);
      await card().screenshot({ path: join(shots, 'onchain-sol-card-phone.png') });
      await page.screenshot({ path: join(shots, 'onchain-sol-phone.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests);
await finishMarketRun('onchain_sol', { started, passed, failed, context, app, fake, work });
