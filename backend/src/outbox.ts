// Mail the authentication service and the web site send: kept for tests to
// read, and printed on the console when a person runs the backend, so that
// they can read their sign-up and recovery codes.
export interface Mail {
  to: string;
  subject: string;
  text: string;
  // What the mail carries for the recipient to type or follow, by kind
  // ("code", "token_hash", "link"...), for tests.
  data: Record<string, string>;
  sentAt: string;
}

export class Outbox {
  private mails: Mail[] = [];

  constructor(private readonly print: boolean) {}

  send(mail: Omit<Mail, "sentAt">, sentAt: Date): void {
    const m = { ...mail, sentAt: sentAt.toISOString() };
    this.mails.push(m);
    if (this.print) console.log(`\n[mail to ${m.to}] ${m.subject}\n${m.text}\n`);
  }

  list(to?: string): Mail[] {
    return this.mails.filter((m) => to === undefined || m.to.toLowerCase() === to.toLowerCase());
  }

  clear(): void {
    this.mails = [];
  }
}
