'use strict';
// Kept renders at start: the offer to continue one from its last whole
// segment, its refusal, and the job that continues it.
const resumeBox = $('resumeBox'), resumeText = $('resumeText');
const resumeYes = $('resumeYes'), resumeNo = $('resumeNo'), resumeFiles = $('resumeFiles');

// The offers not yet answered, the one shown first: { id, st }. An offer
// left unanswered stays on disk for the next start.
let resumeOffers = [];

function showOffer() {
  const o = resumeOffers[0];
  if (!o) {
    resumeBox.classList.remove('open');
    return;
  }
  const at = Math.min(o.st.seg * SEGSEC, o.st.total);
  resumeText.textContent = 'Продолжить рендер «' + o.st.name + '» с ' + fmt(at) + '?';
  resumeBox.classList.add('open');
}

// A kept render that cannot be continued is said so and removed: it never
// could be.
async function offerResumes() {
  const host = window.lumaveilHost;
  if (!host) return;
  let list;
  try { list = await host.call('render_offers'); } catch { return; }
  const refused = [], drops = [];
  for (const k of list) {
    const st = k.state == null ? null : parseResumeState(k.state);
    if (!k.problem && st) {
      resumeOffers.push({ id: k.id, st });
      continue;
    }
    let name = '';
    try { const n = JSON.parse(k.state).name; if (typeof n === 'string') name = ' «' + n + '»'; } catch { /* no name to say */ }
    refused.push('рендер' + name + ' не продолжить: ' + (k.problem || 'сохранённое состояние рендера повреждено'));
    drops.push(host.call('render_drop', { id: k.id }).catch(() => {}));
  }
  await Promise.all(drops);
  if (refused.length) flash(refused.join('; ').replace(/^р/, 'Р'), 120000);
  showOffer();
}

resumeYes.onclick = () => {
  const o = resumeOffers[0];
  if (!o) return;
  if (renderJob) {
    flash('Идёт рендер — прерванный можно продолжить после него');
    return;
  }
  const need = neededFiles(o.st);
  if (!need.length) {
    acceptOffer(o, []);
    return;
  }
  // Picked files have no path to find them by: the user picks them again.
  flash('Выбери заново файлы рендера: ' + need.map((f) => f.name).join(', '), 120000);
  resumeFiles.value = '';
  resumeFiles.click();
};

resumeFiles.onchange = () => {
  const o = resumeOffers[0];
  if (o) acceptOffer(o, Array.from(resumeFiles.files));
};

async function acceptOffer(o, picked) {
  let sources;
  try {
    sources = await sourcesAgain(o.st, picked);
  } catch (e) {
    flash('Рендер «' + o.st.name + '» не продолжить: ' + (e && e.message ? e.message : errText(e)), 120000);
    return;
  }
  if (resumeOffers[0] !== o || renderJob) return;
  resumeOffers.shift();
  showOffer();
  const st = o.st;
  const job = newJob({
    name: st.name, book: sources.book, music: sources.music,
    settings: { rate: st.rate, mvol: st.mvol, muvol: st.muvol, FPS: st.FPS, flight: st.flight, glyphsOn: st.glyphsOn },
  });
  await runRender(job, { resume: { id: o.id, st } });
  // Refused before its file was touched (the tracks or the encoder do not
  // match any more): it stays, offered again.
  if (!job.path) {
    resumeOffers.unshift(o);
    showOffer();
  }
}

resumeNo.onclick = async () => {
  const o = resumeOffers.shift();
  showOffer();
  if (!o) return;
  try {
    await window.lumaveilHost.call('render_drop', { id: o.id });
    flash('Недорендеренная книга «' + o.st.name + '» удалена');
  } catch (e) {
    flash(errText(e));
  }
};
