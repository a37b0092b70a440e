// New frames the display showed a second over `seconds`, counted by ffmpeg
// grabbing the 16×16 corner at (4, 4) that each frame marks with a colour of
// its own; NaN when ffmpeg cannot grab.
import { spawn } from 'node:child_process';

export function framesShown(seconds) {
  return new Promise((res) => {
    const p = spawn('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-framerate', '60', '-video_size', '16x16', '-i', process.env.DISPLAY + '+4,4',
      '-t', String(seconds), '-vf', 'mpdecimate=hi=1:lo=1:frac=0:max=0', '-f', 'null', '-', '-stats'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', () => res(NaN));
    p.on('close', () => { const m = /frame=\s*(\d+)[^\r\n]*$/.exec(err.trim()); res(m ? Number(m[1]) / seconds : NaN); });
  });
}
