/*
 * Builds the studio's HTML as complete strings, with style and scripts inlined. The home and
 * settings pages fill a body, append their own handlers to a shared health script and pass both to
 * layout, which adds header and navigation; the message pages go through plain_page, which has no
 * script. Neither wrapper escapes what it is given, so page builders must run html_escape over
 * variable text first. Element ids tie markup to scripts, so an id has to change in both places
 * together.
 */
#include "studio_pages.h"

namespace corvane::devengine {

namespace {

// The scripts depend on class names defined here: the health refresh sets ok, warn or err on the
// state text, and the settings page toggles hidden. The bar starts at width 0 and animates to the
// width the refresh sets.
const char* STYLE = R"css(
*{box-sizing:border-box}
:root{color-scheme:dark}
input[type=checkbox]{accent-color:#3b82f6;width:15px;height:15px;vertical-align:-2px;margin:0 6px 0 0}
body{margin:0;background:#0b0b0c;color:#f3f3f4;font:14px -apple-system,system-ui,"Segoe UI",Roboto,sans-serif}
header{display:flex;align-items:center;gap:10px;padding:14px 24px;border-bottom:1px solid #26262a;background:#0f0f11}
.logo{width:28px;height:28px;border-radius:8px;background:linear-gradient(135deg,#8b5cf6,#ec4899);
  display:flex;align-items:center;justify-content:center;font-weight:700;font-size:12px}
header b{font-size:15px}
nav{display:flex;gap:4px;margin-left:18px}
nav a{color:#9a9aa2;text-decoration:none;padding:6px 10px;border-radius:6px}
nav a.here{color:#f3f3f4;background:#1d1d21}
.pill{margin-left:auto;font-size:12px;padding:3px 10px;border-radius:999px;border:1px solid #26262a;color:#9a9aa2}
.pill.on{color:#22c55e;border-color:#1f5133}
main{max-width:760px;margin:28px auto;padding:0 24px}
h1{font-size:22px;margin:0 0 6px}
.lead{color:#9a9aa2;margin:0 0 22px}
.panel{background:#151517;border:1px solid #26262a;border-radius:10px;padding:16px 18px;margin-bottom:16px}
.panel h2{font-size:13px;text-transform:uppercase;letter-spacing:.06em;color:#9a9aa2;margin:0 0 12px}
dl{display:grid;grid-template-columns:160px 1fr;gap:8px 12px;margin:0}
dt{color:#9a9aa2}dd{margin:0;user-select:text}
.bar{height:6px;background:#26262a;border-radius:3px;overflow:hidden;margin-top:8px}
.bar i{display:block;height:100%;width:0;background:#3b82f6;transition:width .4s}
button{background:#1d1d21;color:#f3f3f4;border:1px solid #26262a;border-radius:7px;padding:7px 14px;font:inherit;cursor:pointer}
button.primary{background:#3b82f6;border-color:#3b82f6}
button:disabled{opacity:.45;cursor:default}
.row{display:flex;gap:8px;flex-wrap:wrap;margin-top:12px}
.muted{color:#9a9aa2}
.ok{color:#22c55e}.warn{color:#f59e0b}.err{color:#ef4444}
.hidden{display:none}
)css";

// Shows what the engine is doing; refreshed from /api/health every 3 seconds.
const char* HEALTH_SCRIPT = R"js(
async function refreshHealth(){
  const state=document.getElementById('engine-state'), bar=document.getElementById('job-bar');
  try{
    const h=await (await fetch('/api/health',{cache:'no-store'})).json();
    const c=h.current;
    if(c&&typeof c==='object'){
      const p=Math.round((Number(c.progress)||0)*100);
      state.textContent='Working on '+String(c.tool||'a job').replace(/_/g,' ')+' · '+p+'%';
      state.className='warn'; bar.style.width=p+'%';
    }else{
      state.textContent='Ready'; state.className='ok'; bar.style.width='0';
    }
    const paused=document.getElementById('paused');
    if(paused) paused.textContent=h.paused?'New jobs are paused':'Taking new jobs';
    const pause=document.getElementById('b-pause');
    if(pause){pause.textContent=h.paused?'Resume new jobs':'Pause new jobs';pause.dataset.paused=h.paused?'1':'';}
    const done=document.getElementById('jobs-done');
    if(done&&h.jobs) done.textContent=h.jobs.finished+' finished, '+h.jobs.waiting+' waiting';
  }catch(e){state.textContent='Not answering';state.className='err';}
}
async function post(path,body){
  const r=await fetch(path,{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify(body)});
  if(!r.ok){const t=await r.text();throw new Error(t);}
}
refreshHealth(); setInterval(refreshHealth,3000);
)js";

// Title, body and script go in raw, so callers must pass fixed or already escaped text. The script
// follows main because it looks up its elements as soon as it runs. The signed-in badge is fixed
// text: no session is checked here, so the caller must do that first.
std::string layout(const std::string& title, const std::string& here, const std::string& body,
                   const std::string& script) {
    // Only a path equal to here is highlighted, so a page must pass exactly the path its link
    // uses, such as /settings/engine; with another value no link is marked.
    auto link = [&](const char* path, const char* text) {
        return std::string("<a href=\"") + path + "\"" + (here == path ? " class=\"here\"" : "") + ">" + text + "</a>";
    };
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" +
           title + " · Corvane studio</title><style>" + STYLE +
           "</style></head><body>"
           "<header><div class=\"logo\">cv</div><b>Corvane studio</b><nav>" +
           link("/", "Home") + link("/settings/engine", "Engine settings") +
           "</nav><span class=\"pill on\" id=\"signed-in\">Signed in</span></header><main>" + body + "</main><script>" +
           script + "</script></body></html>";
}

// Without navigation or script, these pages make no calls to the engine. Heading and text are
// inserted as HTML, which lets not_found_page put a link in its text.
std::string plain_page(const std::string& title, const std::string& heading, const std::string& text) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           " · Corvane studio</title><style>" + STYLE +
           "</style></head><body>"
           "<header><div class=\"logo\">cv</div><b>Corvane studio</b>"
           "<span class=\"pill\" id=\"signed-out\">Not signed in</span></header>"
           "<main><h1>" +
           heading + "</h1><p class=\"lead\">" + text + "</p></main></body></html>";
}

}  // namespace

// Reads the input once and writes to a separate string, so the & of an inserted entity is not
// escaped again: a<b & c becomes a&lt;b &amp; c. Both quote characters are covered, so the result
// also fits inside a quoted attribute. Bytes outside the five cases are copied unchanged, which
// keeps UTF-8 sequences whole.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The body must contain engine-state and job-bar, since the health script writes to them without a
// null check. It skips paused, b-pause and jobs-done where they are absent, as b-pause is here.
// The placeholders stand until the first health answer.
std::string studio_home_page(const StudioFacts& facts) {
    std::string body =
        "<h1>Welcome to the studio</h1>"
        "<p class=\"lead\">This computer works for Corvane. Jobs arrive from the cluster and run here.</p>"
        "<div class=\"panel\"><h2>Engine</h2><dl>"
        "<dt>State</dt><dd><span id=\"engine-state\" class=\"muted\">Checking…</span><div class=\"bar\"><i "
        "id=\"job-bar\"></i></div></dd>"
        "<dt>Jobs</dt><dd id=\"jobs-done\">—</dd>"
        "<dt>New jobs</dt><dd id=\"paused\">—</dd>"
        "<dt>Version</dt><dd id=\"engine-version\">" +
        html_escape(facts.version) +
        "</dd>"
        "</dl><div class=\"row\"><button class=\"primary\" id=\"b-job\">Run a sample job</button>"
        "<span id=\"job-error\" class=\"err\"></span></div></div>";
    // The health script supplies post and refreshHealth, which this handler calls. After a job is
    // accepted the state refreshes at once instead of waiting up to 3 seconds for the timer. post
    // throws on a status outside 200 to 299, and that or a network failure shows the message,
    // which the next click clears.
    std::string script = std::string(HEALTH_SCRIPT) + R"js(
document.getElementById('b-job').onclick=async()=>{
  const err=document.getElementById('job-error'); err.textContent='';
  try{await post('/api/dev/job',{tool:'write_titles',seconds:20});refreshHealth();}
  catch(e){err.textContent='The engine did not take the job (new jobs may be paused).';}
};
)js";
    return layout("Home", "/", body, script);
}

// Reuses the home page's ids for the engine state, so one health script serves both pages, and
// adds b-pause, whose label and data-paused value that script keeps current. The port is an int
// and needs no escaping.
std::string engine_settings_page(const StudioFacts& facts) {
    std::string body =
        "<h1>Engine settings</h1>"
        "<p class=\"lead\">The engine on this computer and the Corvane app that looks after it.</p>"
        "<div class=\"panel\"><h2>Engine</h2><dl>"
        "<dt>State</dt><dd><span id=\"engine-state\" class=\"muted\">Checking…</span><div class=\"bar\"><i "
        "id=\"job-bar\"></i></div></dd>"
        "<dt>Version</dt><dd id=\"engine-version\">" +
        html_escape(facts.version) +
        "</dd>"
        "<dt>Address</dt><dd>http://127.0.0.1:" +
        std::to_string(facts.port) +
        "</dd>"
        "<dt>Files</dt><dd>~/.corvane</dd>"
        "<dt>New jobs</dt><dd id=\"paused\">—</dd>"
        "</dl><div class=\"row\"><button id=\"b-pause\">Pause new jobs</button></div></div>"
        "<div class=\"panel\" id=\"app-panel\"><h2>Corvane app</h2>"
        "<p class=\"muted\" id=\"app-missing\">Open this page from the Corvane app to see the app's settings.</p>"
        "<div id=\"app-settings\" class=\"hidden\"><dl>"
        "<dt>App version</dt><dd id=\"app-version\">—</dd>"
        "<dt>Launch at login</dt><dd><label><input type=\"checkbox\" id=\"app-login\"> Start Corvane when you log "
        "in</label></dd>"
        "</dl><div class=\"row\"><button id=\"b-updates\">Check for updates</button>"
        "<button id=\"b-setup\">Stop, repair or remove the engine…</button></div>"
        "<p class=\"muted\" id=\"app-note\"></p></div></div>";
    // The pause handler sends the negation of data-paused: empty posts true, '1' posts false. It
    // refreshes after a failure too, so the label follows the engine's answer rather than the
    // click. The app part runs only where window.corvane has invoke; elsewhere the hint stays
    // visible. The updates button is re-enabled in finally, so a failed check does not leave it
    // disabled.
    std::string script = std::string(HEALTH_SCRIPT) + R"js(
document.getElementById('b-pause').onclick=async(e)=>{
  try{await post('/api/pause',{paused:!e.target.dataset.paused});}catch(_){}
  refreshHealth();
};
const app=window.corvane;
if(app&&app.invoke){
  document.getElementById('app-missing').classList.add('hidden');
  document.getElementById('app-settings').classList.remove('hidden');
  const note=document.getElementById('app-note');
  app.invoke('app_info',{}).then(info=>{
    document.getElementById('app-version').textContent=info.version;
    document.getElementById('app-login').checked=!!info.launch_at_login;
  }).catch(e=>{note.textContent=String(e);});
  document.getElementById('app-login').onchange=(e)=>{
    app.invoke('autostart',{enable:e.target.checked}).then(on=>{e.target.checked=!!on;})
      .catch(err=>{note.textContent=String(err);});
  };
  document.getElementById('b-updates').onclick=(e)=>{
    e.target.disabled=true; note.textContent='Checking…';
    app.invoke('check_updates',{}).then(t=>{note.textContent=String(t);})
      .catch(err=>{note.textContent=String(err);}).finally(()=>{e.target.disabled=false;});
  };
  document.getElementById('b-setup').onclick=()=>{
    app.invoke('open_setup',{}).catch(err=>{note.textContent=String(err);});
  };
}
)js";
    return layout("Engine settings", "/settings/engine", body, script);
}

std::string signed_out_page() {
    return plain_page("Not signed in", "Not signed in",
                      "Open the studio from the Corvane app (Open Corvane in its menu) to sign in.");
}

std::string sign_in_failed_page() {
    return plain_page("Sign-in failed", "This sign-in link has expired",
                      "Sign-in links work once and only for a short time. Open the studio from the Corvane app again.");
}

// The link works because plain_page does not escape its text; a requested address added here would
// need html_escape first.
std::string not_found_page() {
    return plain_page(
        "Not found", "Nothing here",
        "The studio has no page at this address. <a href=\"/\" style=\"color:#3b82f6\">Go to the studio</a>.");
}

}  // namespace corvane::devengine
