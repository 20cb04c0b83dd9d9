// The organisation the user belongs to: who sees a new meeting by default, the members (for the owner) and
// leaving. The section is drawn from the record as it stands; the settings screen builds it anew whenever the
// record changes, so a change made here shows through the record, not through this section's own copy.
import { companyRecord, isCompanyOwner, loadCompany, setShareDefault, teamShareDefault } from "../account/company.js";
import { deleteOrgMember, getOrg } from "../api/account.js";
import { apiStatusOf } from "../api/request.js";
import { apiRequest, signedInUserId } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { actionLine, choiceRow, removeButton, settingRow, settingSection } from "../kit/settings-rows.js";
import { confirmSheet } from "../kit/sheet.js";
import { isRecord } from "../shared/records.js";
import { fill, fillEach, textOf } from "../strings/index.js";

/** @typedef {import("../account/company.js").CompanyRecord} CompanyRecord */
/** @typedef {import("../account/company.js").ShareDefault} ShareDefault */
/** @typedef {{ userId: string, name: string, email: string, role: string }} OrgMember */
/** @typedef {(text: string, bad?: boolean) => void} Say */

/** @type {Record<ShareDefault, import("../strings/index.js").TextKey>} */
const SHARE_NAMES = { own: "shareOwn", org: "shareOrg", private: "sharePrivate" };
/** @type {Record<ShareDefault, import("../strings/index.js").TextKey>} */
const SHARE_SAYS = { own: "shareOwnSays", org: "shareOrgSays", private: "sharePrivateSays" };

/**
 * What the share default row offers, shows and says. An owner's "private" is their "own": nobody above them
 * could see it, so the owner is offered only the two that differ. A record without a default reads as "own".
 * @param {CompanyRecord} company
 * @returns {{ options: ShareDefault[], shown: ShareDefault, hint: string }}
 */
export function shareChoice(company) {
  const owner = isCompanyOwner(company);
  /** @type {ShareDefault[]} */
  const options = owner ? ["own", "org"] : ["private", "own", "org"];
  const shown = teamShareDefault(company) ?? "own";
  return { options, shown, hint: shareHint(company, shown) };
}

/** @param {CompanyRecord} company @param {ShareDefault} value @returns {string} */
function shareHint(company, value) {
  if (isCompanyOwner(company) && value !== "org") return textOf("shareOwnerSays");
  return fill(textOf(SHARE_SAYS[value]), "{org}", company.name);
}

/**
 * A member's name as the list shows it: the name, else the e-mail, else the start of the id.
 * @param {{ userId?: unknown, name?: unknown, email?: unknown }} member @returns {string}
 */
export function memberLabel(member) {
  const name = typeof member.name === "string" ? member.name.trim() : "";
  if (name !== "") return name;
  const email = typeof member.email === "string" ? member.email.trim() : "";
  if (email !== "") return email;
  return String(member.userId ?? "").slice(0, 8);
}

/**
 * The members of GET /v1/orgs/me that can be named and removed.
 * @param {unknown} answer @returns {OrgMember[]}
 */
export function readMembers(answer) {
  const org = isRecord(answer) ? answer.org : null;
  const list = isRecord(org) && Array.isArray(org.members) ? org.members : [];
  /** @type {OrgMember[]} */
  const members = [];
  for (const m of list) {
    if (!isRecord(m) || typeof m.userId !== "string" || m.userId === "") continue;
    members.push({
      userId: m.userId,
      name: typeof m.name === "string" ? m.name : "",
      email: typeof m.email === "string" ? m.email : "",
      role: typeof m.role === "string" ? m.role : "member",
    });
  }
  return members;
}

/**
 * Whether leaving must be refused before asking: the owner would leave members behind with nobody to own the
 * organisation. Only a list that was read can say so; without one the service decides (and answers 409).
 * @param {CompanyRecord} company @param {OrgMember[] | null} others the members but the user, null when unread
 * @returns {boolean}
 */
export function leaveBlocked(company, others) {
  if (!isCompanyOwner(company) || others === null || others.length === 0) return false;
  return !others.some((m) => m.role === "owner");
}

/**
 * A change to the membership: reported, and the sheet's failure in words the user can act on.
 * @param {() => Promise<unknown>} request @returns {Promise<void>}
 */
async function changeMembership(request) {
  try {
    await request();
  } catch (failure) {
    reportError("company_change_failed", failure);
    if (apiStatusOf(failure) === 409) throw new Error(textOf("companyOnlyOwner"));
    throw failure;
  }
}

/**
 * @param {Say} say the settings' state line
 * @returns {{ node: HTMLElement, reload: () => Promise<void>, stop: () => void }}
 */
export function orgSection(say) {
  const company = companyRecord();
  const { node, body } = settingSection("user", company?.name ?? "");
  let stopped = false;
  if (!company) {
    node.hidden = true;
    return { node, reload: async () => void (await loadCompany()), stop: () => {} };
  }
  const owner = isCompanyOwner(company);
  let { options, shown, hint } = shareChoice(company);
  /** Members but the user, as last read; null until read (and for a member, who is not shown them). */
  /** @type {OrgMember[] | null} */
  let others = null;
  let reads = 0;

  const shareRow = choiceRow({
    setting: "sharedefault",
    label: textOf("shareDefaultRow"),
    hint,
    options,
    nameOf: (value) => textOf(SHARE_NAMES[value]),
    current: () => shown,
    pick: async (value) => {
      if (value === shown) return;
      const answered = await setShareDefault(value);
      if (answered === null || stopped) return;
      shown = answered === "private" && owner ? "own" : answered;
      hint = shareHint(company, shown);
      const hintNode = shareRow.querySelector(".set-hint");
      if (hintNode) hintNode.textContent = hint;
    },
    say,
  });

  const leaveRow = settingRow(fill(textOf("companyLeave"), "{org}", company.name), null, () => {
    if (leaveBlocked(company, others)) {
      say(textOf("companyOnlyOwner"), true);
      return;
    }
    confirmSheet({
      question: fill(textOf("companyLeaveAsk"), "{org}", company.name),
      detail: textOf("companyLeaveDetail"),
      confirmLabel: textOf("companyLeaveOk"),
      onConfirm: () => changeMembership(() => deleteOrgMember(apiRequest, "me")).then(reload),
    });
  });

  /** @param {OrgMember} member @returns {HTMLElement} */
  const memberLine = (member) => {
    const label = memberLabel(member);
    return actionLine({
      label,
      button: removeButton({
        label: textOf("companyRemove"),
        question: fillEach(textOf("companyRemoveAsk"), { "{name}": label, "{org}": company.name }),
        detail: textOf("companyRemoveDetail"),
        run: () => changeMembership(() => deleteOrgMember(apiRequest, member.userId)).then(reload),
      }),
    });
  };

  const draw = () => {
    const lines = (others ?? []).map(memberLine);
    body.replaceChildren(shareRow, ...lines, leaveRow);
  };

  const loadMembers = async () => {
    if (!owner) return;
    const mine = ++reads;
    /** @type {OrgMember[] | null} */
    let read = null;
    try {
      const me = signedInUserId();
      read = readMembers(await getOrg(apiRequest)).filter((m) => m.userId !== me);
    } catch {
      // The list is left out; leaving is then for the service to refuse.
    }
    if (stopped || mine !== reads) return;
    others = read;
    draw();
  };

  // A successful load tells the screen, which builds this section anew from the new record; only when the
  // record stays as it was does this one draw again itself.
  async function reload() {
    await loadCompany();
    if (stopped) return;
    const now = companyRecord();
    if (now) ({ shown, hint } = shareChoice(now));
    shareRow.querySelector(".set-hint")?.replaceChildren(hint);
    await loadMembers();
  }

  draw();
  void loadMembers();
  return {
    node,
    reload,
    stop: () => {
      stopped = true;
    },
  };
}
